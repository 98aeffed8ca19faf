#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/unit/scoped_character_set.h"
#include "utl/utl_allocator.h"
#include "utl/utl_string.h"

typedef std::basic_string<UTL_WChar> WideText;

// Reaches the fields, to check which buffers a string holds and to put it in states that no
// operation produces.
class StringProbe : public UTL_String {
 public:
  using UTL_String::UTL_String;
  StringProbe(const UTL_String& other) : UTL_String(other) {}
  using UTL_String::operator=;

  const char* narrowBuffer() const { return m_narrow; }
  const UTL_WChar* wideBuffer() const { return m_wide; }
  void setKind(int32_t kind) { m_kind = kind; }
  void setLength(uint32_t length) { m_length = length; }
};

// Counts what the string library holds, and makes one chosen allocation fail.
class TestAllocator : public UTL_Allocator {
 public:
  enum class Failure { Null, Throw };

  // Allocation number `n` (counted from 1) fails; 0 means none does.
  void failAt(int n, Failure how = Failure::Null) {
    m_failAt = n;
    m_how = how;
  }

  void* allocate(size_t bytes) override {
    ++m_allocations;
    if (m_allocations == m_failAt) {
      if (m_how == Failure::Throw) throw std::bad_alloc();
      return nullptr;
    }
    void* block = std::malloc(bytes);
    m_live.insert(block);
    return block;
  }

  void release(void* block) override {
    // Blocks from before this allocator was put in place are freed all the same.
    m_live.erase(block);
    m_released.push_back(block);
    std::free(block);
  }

  int allocations() const { return m_allocations; }
  size_t live() const { return m_live.size(); }
  const std::vector<void*>& released() const { return m_released; }

 private:
  int m_allocations = 0;
  int m_failAt = 0;
  Failure m_how = Failure::Null;
  std::set<void*> m_live;
  std::vector<void*> m_released;
};

// A code page whose size query and conversion give what a test sets. A conversion fills the
// output with 'x'.
class FakeCodePage : public platform::CodePage {
 public:
  struct Answer {
    uint32_t size = 0;     // what the size query gives
    uint32_t error = 0;    // its error when it gives 0
    uint32_t written = 0;  // what the conversion then says it wrote
  };
  Answer toWide;
  Answer toNarrow;
  int calls = 0;

  uint32_t narrowToWide(const char*, uint32_t, UTL_WChar* out, uint32_t outUnits, uint32_t& error) override {
    return answer(toWide, out, outUnits, error);
  }
  uint32_t wideToNarrow(const UTL_WChar*, uint32_t, char* out, uint32_t outBytes, uint32_t& error) override {
    return answer(toNarrow, out, outBytes, error);
  }

 private:
  template <class Char>
  uint32_t answer(const Answer& a, Char* out, uint32_t room, uint32_t& error) {
    ++calls;
    if (out == nullptr) {
      error = a.size == 0 ? a.error : 0;
      return a.size;
    }
    for (uint32_t i = 0; i < room; ++i) out[i] = 'x';
    error = 0;
    return a.written;
  }
};

