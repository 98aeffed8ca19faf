#include "product/host_manifest.h"

namespace {

bool isAsciiLetter(UTL_WChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isHexDigit(UTL_WChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isIdCharacter(UTL_WChar c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool isSeparator(UTL_WChar c) { return c == '/' || c == '\\'; }

// Whether [begin, end) starts with the ASCII text `ascii`; `begin` moves past it when it does.
bool skipAscii(const UTL_WChar*& begin, const UTL_WChar* end, const char* ascii) {
  const UTL_WChar* p = begin;
  for (; *ascii != 0; ++ascii, ++p) {
    if (p == end || *p != static_cast<unsigned char>(*ascii)) return false;
  }
  begin = p;
  return true;
}

}  // namespace

bool isExtensionOrigin(const UTL_WChar* begin, const UTL_WChar* end) {
  const size_t ID_LENGTH = 32;
  if (!skipAscii(begin, end, "chrome-extension://") || static_cast<size_t>(end - begin) != ID_LENGTH + 1) {
    return false;
  }
  for (size_t i = 0; i < ID_LENGTH; ++i) {
    if (begin[i] < 'a' || begin[i] > 'p') return false;
  }
  return begin[ID_LENGTH] == '/';
}

bool isAddOnId(const UTL_WChar* begin, const UTL_WChar* end) {
  if (begin != end && *begin == '{') {
    static const char GUID_FORM[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (static_cast<size_t>(end - begin) != sizeof GUID_FORM - 1) return false;
    for (size_t i = 0; i < sizeof GUID_FORM - 1; ++i) {
      if (GUID_FORM[i] == 'x' ? !isHexDigit(begin[i]) : begin[i] != static_cast<unsigned char>(GUID_FORM[i])) {
        return false;
      }
    }
    return true;
  }
  const UTL_WChar* at = begin;
  while (at != end && isIdCharacter(*at)) ++at;
  if (at == end || *at != '@' || at + 1 == end) return false;
  for (const UTL_WChar* p = at + 1; p != end; ++p) {
    if (!isIdCharacter(*p)) return false;
  }
  return true;
}

bool isAbsolutePath(const UTL_WChar* begin, const UTL_WChar* end) {
  if (end - begin >= 1 && begin[0] == '/') return true;
  if (end - begin >= 3 && isAsciiLetter(begin[0]) && begin[1] == ':' && isSeparator(begin[2])) return true;
  return end - begin >= 2 && begin[0] == '\\' && begin[1] == '\\';
}

bool namesOurHost(const json::Document& manifest) {
  if (manifest.kind != json::Kind::Object) return false;
  const json::Member* name = manifest.member("name");
  return name != nullptr && name->kind == json::Kind::String && json::equals(name->text, BROWSER_HOST_NAME);
}
