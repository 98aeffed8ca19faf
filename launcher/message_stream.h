#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The desktop client's messages taken out of the channel's stream of bytes, however TCP cuts it
// into receives: each "<launch>...</launch>" and "<connect>...</connect>" once it is whole, from
// its opening tag to the first closing tag after it. Two messages in one receive are two; one
// split over several receives is one, once its closing tag is in. Everything else is dropped
// with its reason: bytes before an opening tag, a message that holds a NUL byte or is not UTF-8
// text, and a message longer than LONGEST_MESSAGE bytes (which is dropped as soon as it is known
// to be, so that no more than that is ever kept waiting).
class MessageStream {
 public:
  static const size_t LONGEST_MESSAGE = 32768;

  struct Piece {
    bool dropped = false;
    std::string text;  // a message: its whole text
    size_t size = 0;   // dropped: how many bytes
    std::string why;   // dropped: the reason
  };

  // What the bytes of one receive complete, in order.
  std::vector<Piece> add(const char* bytes, size_t size);
  // At the end of the stream: what was left unfinished, as dropped.
  std::vector<Piece> end();

 private:
  std::string m_pending;  // the start of a message, or of its opening tag
};
