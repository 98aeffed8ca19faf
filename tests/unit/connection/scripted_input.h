#pragma once
// Standard input for tests: given bytes, handed out in reads of at most `chunk` bytes, and a
// record of how far the reader went.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/standard_input.h"

class ScriptedInput : public platform::StandardInput {
 public:
  explicit ScriptedInput(std::string bytes = "", uint32_t chunk = UINT32_MAX, bool failAtEnd = false)
      : m_bytes(std::move(bytes)), m_chunk(chunk), m_failAtEnd(failAtEnd) {}

  int32_t read(void* buffer, uint32_t size) override {
    ++m_reads;
    if (m_position == m_bytes.size()) return m_failAtEnd ? -1 : 0;
    size_t n = std::min<size_t>({size, m_chunk, m_bytes.size() - m_position});
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return static_cast<int32_t>(n);
  }

  size_t consumed() const { return m_position; }
  int reads() const { return m_reads; }

 private:
  std::string m_bytes;
  uint32_t m_chunk;
  bool m_failAtEnd;
  size_t m_position = 0;
  int m_reads = 0;
};

// A native-messaging frame: the length in this machine's byte order, then the bytes.
inline std::string frame(const std::string& body, uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &length, 4);
  return bytes + body;
}

inline std::string frame(const std::string& body) { return frame(body, static_cast<uint32_t>(body.size())); }
