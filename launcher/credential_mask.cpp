#include "launcher/credential_mask.h"

#include <cstring>

std::string maskQueryMessage(const char* message) {
  // The query runs from after the first "?" (or from the start) to the closing tag or the end.
  const char* query = std::strchr(message, '?');
  query = query != nullptr ? query + 1 : message;
  const char* closing = std::strstr(query, "</launch>");
  const size_t length = closing != nullptr ? static_cast<size_t>(closing - query) : std::strlen(query);
  return std::string(message, query) + maskQuery(std::string_view(query, length)) + (query + length);
}
