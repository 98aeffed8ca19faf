#include "launcher/message_stream.h"

#include <cstring>
#include <utility>

#include "base/unicode.h"

namespace {

struct Tags {
  const char* opening;
  const char* closing;
};
const Tags MESSAGES[] = {{"<launch>", "</launch>"}, {"<connect>", "</connect>"}};

bool beginsWith(const std::string& text, const char* start) { return text.compare(0, std::strlen(start), start) == 0; }

// The tags of the message that `text` begins with; null when it begins with none.
const Tags* messageAtStart(const std::string& text) {
  for (const Tags& tags : MESSAGES)
    if (beginsWith(text, tags.opening)) return &tags;
  return nullptr;
}

// Whether `text` may still grow into an opening tag.
bool startsAnOpeningTag(const std::string& text) {
  for (const Tags& tags : MESSAGES)
    if (text.size() < std::strlen(tags.opening) && std::strncmp(tags.opening, text.data(), text.size()) == 0)
      return true;
  return false;
}

MessageStream::Piece dropped(size_t size, std::string why) {
  MessageStream::Piece piece;
  piece.dropped = true;
  piece.size = size;
  piece.why = std::move(why);
  return piece;
}

}  // namespace

std::vector<MessageStream::Piece> MessageStream::add(const char* bytes, size_t size) {
  m_pending.append(bytes, size);
  std::vector<Piece> pieces;
  size_t stray = 0;  // bytes before an opening tag, dropped together
  auto dropStray = [&] {
    if (stray > 0) pieces.push_back(dropped(stray, "not a launch or connect message"));
    stray = 0;
  };
  while (!m_pending.empty()) {
    const Tags* tags = messageAtStart(m_pending);
    if (tags == nullptr) {
      if (startsAnOpeningTag(m_pending)) break;
      const size_t next = m_pending.find('<', 1);
      const size_t count = next == std::string::npos ? m_pending.size() : next;
      stray += count;
      m_pending.erase(0, count);
      continue;
    }
    dropStray();
    const size_t closing = m_pending.find(tags->closing, std::strlen(tags->opening));
    const size_t length = closing == std::string::npos ? m_pending.size() : closing + std::strlen(tags->closing);
    if (length > LONGEST_MESSAGE) {
      pieces.push_back(dropped(length, "a message longer than " + std::to_string(LONGEST_MESSAGE) + " bytes"));
      m_pending.erase(0, length);
      continue;
    }
    if (closing == std::string::npos) break;
    const std::string message = m_pending.substr(0, length);
    m_pending.erase(0, length);
    if (message.find('\0') != std::string::npos) {
      pieces.push_back(dropped(length, "a message that holds a NUL byte"));
    } else if (!base::isUtf8(message)) {
      pieces.push_back(dropped(length, "a message that is not UTF-8 text"));
    } else {
      Piece piece;
      piece.text = message;
      pieces.push_back(piece);
    }
  }
  dropStray();
  return pieces;
}

std::vector<MessageStream::Piece> MessageStream::end() {
  std::vector<Piece> pieces;
  if (!m_pending.empty()) pieces.push_back(dropped(m_pending.size(), "the connection ended before its closing tag"));
  m_pending.clear();
  return pieces;
}
