#include "utl/utl_string.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "utl/utl_allocator.h"

namespace {

// The longest text a string holds, so that every position and length stays below UTL_NOT_FOUND.
const uint64_t MAX_LENGTH = 0xFFFFFFFEu;

// Four zero bytes, handed out as the text of every empty string, narrow and wide alike.
const UTL_WChar EMPTY_TEXT[2] = {0, 0};

// The shared text has static storage. It is only returned or copied from, never stored in a buffer
// field, so it never reaches release().
const char* emptyNarrow() { return reinterpret_cast<const char*>(EMPTY_TEXT); }

// Looked up on every call and not kept, so an allocator swapped in through the seam also serves
// strings that already exist.
UTL_Allocator& allocator() { return platform::Seam<UTL_Allocator>::get(); }

// Room for `units` characters and the NUL.
template <class Char>
Char* allocateUnits(uint64_t units) {
  // Keeps the byte count from wrapping. With a 32-bit size_t and 2-byte characters the limit is
  // 2147483647: 2147483646 units plus the NUL take 4294967294 bytes, which just fits, and one more
  // unit is refused.
  if (units >= SIZE_MAX / sizeof(Char)) throw UTL_Exception(UTL_ERR_NO_MEMORY);
  void* block = allocator().allocate((static_cast<size_t>(units) + 1) * sizeof(Char));
  if (block == nullptr) throw UTL_Exception(UTL_ERR_NO_MEMORY);
  return static_cast<Char*>(block);
}

// A buffer for an authoritative text of `length` characters. A text too long to be counted can
// never be allocated, so it is reported the same way.
template <class Char>
Char* allocateText(uint64_t length) {
  // Only authoritative texts are held to this limit. Scratch buffers go straight to allocateUnits.
  if (length > MAX_LENGTH) throw UTL_Exception(UTL_ERR_NO_MEMORY);
  return allocateUnits<Char>(length);
}

void release(void* block) {
  // Skipping null here keeps unused buffers out of the allocator's sight, so callers can release
  // either field without checking.
  if (block != nullptr) allocator().release(block);
}

// Returns a NUL-terminated copy that the caller owns. A length of zero still allocates room for
// the NUL.
template <class Char>
Char* copyText(const Char* text, uint64_t length) {
  Char* buffer = allocateText<Char>(length);
  if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length) * sizeof(Char));
  buffer[length] = 0;
  return buffer;
}

template <class Char>
Char* joinText(const Char* head, uint32_t headLength, const Char* tail, uint32_t tailLength) {
  // The sum is formed in 64 bits so the length limit sees its true value. In 32 bits, 0xFFFFFFFE +
  // 3 would wrap to 1 and pass, and the copies would overrun a tiny buffer.
  Char* buffer = allocateText<Char>(uint64_t{headLength} + tailLength);
  if (headLength > 0) std::memcpy(buffer, head, size_t{headLength} * sizeof(Char));
  std::memcpy(buffer + headLength, tail, size_t{tailLength} * sizeof(Char));
  buffer[size_t{headLength} + tailLength] = 0;
  return buffer;
}

// The `reusable` buffer (when there is one) or a new one, holding `text`.
template <class Char>
Char* fillBuffer(Char* reusable, const Char* text, uint32_t length) {
  // A reused buffer must already have room for the text and its NUL. Its capacity is not known
  // here, so the caller vouches for it by comparing lengths.
  Char* buffer = reusable != nullptr ? reusable : allocateText<Char>(length);
  // The two are equal on self-assignment, where memcpy would be given overlapping ranges.
  if (buffer != text) std::memcpy(buffer, text, size_t{length} * sizeof(Char));
  buffer[length] = 0;
  return buffer;
}

// Whether `length` bytes of a narrow string's text read, as a NUL-terminated text, the same as
// `pattern`: what equals() decides for a substring of that length against another string whose
// narrow form is `pattern`. Never reads the pattern past its NUL.
bool sameNarrowText(const char* candidate, uint32_t length, const char* pattern) {
  // A pattern that is too short fails at its own NUL: for candidate "abc" and pattern "ab", k = 2
  // compares c with the NUL and stops.
  for (uint32_t k = 0; k < length; ++k) {
    if (candidate[k] != pattern[k]) return false;
    if (candidate[k] == '\0') return true;
  }
  // The pattern may be longer than the candidate, because its converted form can take more bytes
  // than the units that `length` was taken from.
  return pattern[length] == '\0';
}

}  // namespace

UTL_String::UTL_String() : m_wide(nullptr), m_narrow(nullptr), m_length(0), m_kind(UTL_NARROW) {}

// The constructors below delegate to the empty one, so the destructor releases whatever they
// allocated when they throw.
UTL_String::UTL_String(const char* text) : UTL_String() {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  m_narrow = copyText(text, length);
  // The cast loses nothing: copyText has already thrown for a length that does not fit.
  m_length = static_cast<uint32_t>(length);
}

UTL_String::UTL_String(const UTL_WChar* text) : UTL_String() {
  // Set before the null check, so a null wide pointer gives an empty string that is still wide.
  m_kind = UTL_WIDE;
  if (text == nullptr) return;
  size_t length = std::char_traits<UTL_WChar>::length(text);
  m_wide = copyText(text, length);
  m_length = static_cast<uint32_t>(length);
}

UTL_String::UTL_String(const UTL_String& other) : UTL_String() {
  if (other.m_kind == UTL_NARROW) {
    m_narrow = copyText(other.ownNarrow(), other.m_length);
  } else if (other.m_kind == UTL_WIDE) {
    m_wide = copyText(other.ownWide(), other.m_length);
  } else {
    throw UTL_Exception(UTL_ERR_BAD_KIND);
  }
  // Set only after the copy has succeeded. If the copy throws, the destructor still works, as it
  // releases both buffers whatever the kind.
  m_kind = other.m_kind;
  m_length = other.m_length;
}

UTL_String::UTL_String(int value) : UTL_String() {
  // A 32-bit int needs at most 12 bytes here, 11 for "-2147483648" and one for the NUL.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%d", value);
  m_narrow = copyText(text, static_cast<uint32_t>(length));
  m_length = static_cast<uint32_t>(length);
}

UTL_String::~UTL_String() { clear(); }

// Returns the string to its freshly constructed state, narrow kind included. Nulling each field
// after its release makes repeated calls and the later destructor harmless.
void UTL_String::clear() {
  release(m_wide);
  m_wide = nullptr;
  release(m_narrow);
  m_narrow = nullptr;
  m_length = 0;
  m_kind = UTL_NARROW;
}

const char* UTL_String::ownNarrow() const {
  // The length is tested first because an empty string may lack a buffer. A missing buffer is an
  // error only when there should be text.
  if (m_length == 0) return emptyNarrow();
  if (m_narrow == nullptr) throw UTL_Exception(UTL_ERR_NO_NARROW_BUFFER);
  return m_narrow;
}

const UTL_WChar* UTL_String::ownWide() const {
  if (m_length == 0) return EMPTY_TEXT;
  if (m_wide == nullptr) throw UTL_Exception(UTL_ERR_NO_WIDE_BUFFER);
  return m_wide;
}

const char* UTL_String::narrow() const {
  uint32_t bytes;
  return narrowText(bytes);
}

const UTL_WChar* UTL_String::wide() const {
  uint32_t units;
  return wideText(units);
}

// Yields the narrow text and its byte count without the NUL. A narrow string returns its own
// buffer, a wide one a new conversion that stays owned by the string.
const char* UTL_String::narrowText(uint32_t& bytes) const {
  if (m_kind == UTL_NARROW) {
    bytes = m_length;
    return ownNarrow();
  }
  if (m_kind != UTL_WIDE) throw UTL_Exception(UTL_ERR_BAD_KIND);
  bytes = 0;
  if (m_length == 0) return emptyNarrow();
  const UTL_WChar* text = ownWide();

  release(m_narrow);
  // Nulled at once because the steps below can throw. A stale pointer would be released a second
  // time by the destructor.
  m_narrow = nullptr;
  uint32_t n = convertedLength(UTL_NARROW);
  char* buffer = allocateUnits<char>(n);
  uint32_t error = 0;
  if (platform::codePage().wideToNarrow(text, m_length, buffer, n, error) != n) {
    // The buffer is not yet in a field, so the destructor would not find it and it has to be
    // released by hand.
    release(buffer);
    throw UTL_Exception(UTL_ERR_TO_NARROW_COUNT);
  }
  // The conversion is given an explicit length and so writes no terminator. allocateUnits has
  // reserved the place for it.
  buffer[n] = '\0';
  m_narrow = buffer;
  bytes = n;
  return buffer;
}

// The mirror of narrowText, with the result counted in wide units. The order of release, measure,
// allocate, convert and store matters for the same reasons.
const UTL_WChar* UTL_String::wideText(uint32_t& units) const {
  if (m_kind == UTL_WIDE) {
    units = m_length;
    return ownWide();
  }
  if (m_kind != UTL_NARROW) throw UTL_Exception(UTL_ERR_BAD_KIND);
  units = 0;
  if (m_length == 0) return EMPTY_TEXT;
  const char* text = ownNarrow();

  release(m_wide);
  m_wide = nullptr;
  uint32_t n = convertedLength(UTL_WIDE);
  UTL_WChar* buffer = allocateUnits<UTL_WChar>(n);
  uint32_t error = 0;
  if (platform::codePage().narrowToWide(text, m_length, buffer, n, error) != n) {
    release(buffer);
    throw UTL_Exception(UTL_ERR_TO_WIDE_COUNT);
  }
  buffer[n] = 0;
  m_wide = buffer;
  units = n;
  return buffer;
}

uint32_t UTL_String::convertedLength(int32_t target) const {
  if (m_kind != UTL_NARROW && m_kind != UTL_WIDE) throw UTL_Exception(UTL_ERR_BAD_KIND);
  if (target != UTL_NARROW && target != UTL_WIDE) throw UTL_Exception(UTL_ERR_BAD_TARGET_KIND);
  // Empty text has to be answered here, because a count of zero from the code page is treated as a
  // failure below.
  if (target == m_kind || m_length == 0) return m_length;

  uint32_t error = 0;
  if (m_kind == UTL_NARROW) {
    // A null buffer with capacity 0 asks only for the size. The conversions rely on this count to
    // size their buffer and to verify what was written.
    uint32_t n = platform::codePage().narrowToWide(ownNarrow(), m_length, nullptr, 0, error);
    if (n > 0) return n;
    if (error == platform::ERROR_CODE_INSUFFICIENT_BUFFER) throw UTL_Exception(UTL_ERR_TO_WIDE_BUFFER);
    if (error == platform::ERROR_CODE_NO_UNICODE_TRANSLATION) throw UTL_Exception(UTL_ERR_TO_WIDE_TRANSLATION);
    throw UTL_Exception(UTL_ERR_TO_WIDE_QUERY);
  }
  uint32_t n = platform::codePage().wideToNarrow(ownWide(), m_length, nullptr, 0, error);
  if (n == 0) throw UTL_Exception(UTL_ERR_TO_NARROW_QUERY);
  return n;
}

UTL_String& UTL_String::assign(const UTL_String& other) {
  // An empty source clears this string whatever its kind, so assigning an empty wide string leaves
  // a narrow one.
  if (other.m_length == 0) {
    clear();
    return *this;
  }
  if (other.m_kind != UTL_NARROW && other.m_kind != UTL_WIDE) throw UTL_Exception(UTL_ERR_BAD_KIND);

  // The new text is in place before anything is released, so a failure leaves this string as it
  // was. Self-assignment always takes the reuse branch and copies nothing.
  bool reuse = m_kind == other.m_kind && m_length >= other.m_length;
  if (other.m_kind == UTL_NARROW) {
    char* buffer = fillBuffer(reuse ? m_narrow : nullptr, other.ownNarrow(), other.m_length);
    // This cannot wipe `other` before its kind and length are read below, since only a different
    // string gets here.
    if (!reuse) clear();
    // On the reuse path the scratch is still there and holds a conversion of the old text.
    release(m_wide);
    m_wide = nullptr;
    m_narrow = buffer;
  } else {
    UTL_WChar* buffer = fillBuffer(reuse ? m_wide : nullptr, other.ownWide(), other.m_length);
    if (!reuse) clear();
    release(m_narrow);
    m_narrow = nullptr;
    m_wide = buffer;
  }
  m_kind = other.m_kind;
  m_length = other.m_length;
  return *this;
}

UTL_String UTL_String::concat(const UTL_String& other) const {
  // The copy keeps this string's kind even when both are empty. The joins below can therefore
  // count on a tail that is not empty.
  if (other.m_length == 0) return UTL_String(*this);

  UTL_String result;
  if (m_kind == UTL_NARROW) {
    const char* head = ownNarrow();
    uint32_t tailLength = 0;
    // Converting the tail touches only other's scratch. If `other` is this very string the kinds
    // match, nothing is converted and `head` stays valid.
    const char* tail = other.narrowText(tailLength);
    result.m_narrow = joinText(head, m_length, tail, tailLength);
    // Adds the converted count, not other's own length: "x" plus one wide character of three UTF-8
    // bytes has length 4. The sum cannot wrap, as joinText has already checked it.
    result.m_length = m_length + tailLength;
  } else if (m_kind == UTL_WIDE) {
    const UTL_WChar* head = ownWide();
    uint32_t tailLength = 0;
    const UTL_WChar* tail = other.wideText(tailLength);
    result.m_wide = joinText(head, m_length, tail, tailLength);
    result.m_kind = UTL_WIDE;
    result.m_length = m_length + tailLength;
  } else {
    throw UTL_Exception(UTL_ERR_BAD_KIND);
  }
  return result;
}

// The join is complete before assign changes anything, so a string can be appended to itself, and
// a failure leaves the text as it was.
UTL_String& UTL_String::append(const UTL_String& other) { return assign(concat(other)); }

bool UTL_String::equals(const UTL_String& other) const {
  if (m_length == 0 && other.m_length == 0) return true;
  if (m_length != other.m_length) return false;
  if (this == &other) return true;
  if ((m_kind != UTL_NARROW && m_kind != UTL_WIDE) || (other.m_kind != UTL_NARROW && other.m_kind != UTL_WIDE)) {
    throw UTL_Exception(UTL_ERR_BAD_KIND);
  }
  // Narrow text is UTF-8, which maps texts one to one: two strings of one kind are equal when
  // their own buffers are, with nothing converted. A wide text with a lone surrogate has no
  // narrow form, so it equals no narrow string; comparing never throws.
  if (m_kind == other.m_kind && m_kind == UTL_NARROW) return std::memcmp(ownNarrow(), other.ownNarrow(), m_length) == 0;
  if (m_kind == other.m_kind && m_kind == UTL_WIDE) {
    return std::memcmp(ownWide(), other.ownWide(), size_t{m_length} * sizeof(UTL_WChar)) == 0;
  }
  const UTL_String& wideOne = m_kind == UTL_WIDE ? *this : other;
  uint32_t error = 0;
  if (platform::codePage().wideToNarrow(wideOne.ownWide(), wideOne.m_length, nullptr, 0, error) == 0) {
    if (error == platform::ERROR_CODE_NO_UNICODE_TRANSLATION) return false;
    throw UTL_Exception(UTL_ERR_TO_NARROW_QUERY);
  }
  const char* theirs = other.narrow();
  return std::strcmp(theirs, narrow()) == 0;
}

// The searches below take a shortcut for a narrow receiver: a candidate substring's narrow text
// is the receiver's own bytes, so they are compared in place. A wide receiver's candidates have
// to be converted one by one, since a conversion depends on where the substring is cut.

bool UTL_String::startsWith(const UTL_String& prefix) const {
  if (prefix.m_length > m_length) return false;
  if (m_kind != UTL_NARROW) return substring(0, prefix.m_length).equals(prefix);
  if (prefix.m_length == 0) return true;
  const char* text = ownNarrow();
  return sameNarrowText(text, prefix.m_length, prefix.narrow());
}

bool UTL_String::endsWith(const UTL_String& suffix) const {
  if (suffix.m_length > m_length) return false;
  // Cannot wrap after the length check above. For "abcdef" and "ef" the start is 6 - 2 = 4.
  uint32_t start = m_length - suffix.m_length;
  if (m_kind != UTL_NARROW) return substring(start, suffix.m_length).equals(suffix);
  if (suffix.m_length == 0) return true;
  const char* text = ownNarrow();
  return sameNarrowText(text + start, suffix.m_length, suffix.narrow());
}

uint32_t UTL_String::find(const UTL_String& other, uint32_t from) const {
  uint32_t needed = other.m_length;
  // The first test guards the subtraction in the second. Searching "abcab" for "ab" allows
  // positions 0 to 3, so a `from` of 4 finds nothing.
  if (m_length < needed || from > m_length - needed) return UTL_NOT_FOUND;
  uint32_t last = m_length - needed;

  if (m_kind != UTL_NARROW) {
    for (uint64_t i = from; i <= last; ++i) {
      // Each candidate costs a new substring and conversions for the comparison, which makes this
      // path far slower than the narrow one.
      if (substring(static_cast<uint32_t>(i), needed).equals(other)) return static_cast<uint32_t>(i);
    }
    return UTL_NOT_FOUND;
  }
  // An empty pattern matches where the search starts, even at the end of the text. The wide path
  // gives the same result, as two empty strings are equal.
  if (needed == 0) return from;
  const char* text = ownNarrow();
  const char* pattern = other.narrow();
  // Jumps from one possible start to the next. In "abcab" with pattern "ca", `last` is 3, the scan
  // covers 4 bytes, hits position 2, and the full comparison confirms it.
  for (uint32_t i = from;;) {
    // Only a position holding the pattern's first byte can start a match.
    const void* hit = std::memchr(text + i, pattern[0], size_t{last - i} + 1);
    if (hit == nullptr) return UTL_NOT_FOUND;
    i = static_cast<uint32_t>(static_cast<const char*>(hit) - text);
    if (sameNarrowText(text + i, needed, pattern)) return i;
    // Tested before the increment, since with i beyond `last` the window size last - i would wrap.
    if (i == last) return UTL_NOT_FOUND;
    ++i;
  }
}

uint32_t UTL_String::findLast(const UTL_String& other, uint32_t lowest) const {
  uint32_t needed = other.m_length;
  if (m_length < needed || lowest > m_length - needed) return UTL_NOT_FOUND;
  uint32_t top = m_length - needed;

  if (m_kind != UTL_NARROW) {
    // Starts one above `top` and tests before it decrements, so the body sees `top` down to
    // `lowest`, and a `lowest` of 0 still ends the loop.
    for (uint64_t i = uint64_t{top} + 1; i-- > lowest;) {
      if (substring(static_cast<uint32_t>(i), needed).equals(other)) return static_cast<uint32_t>(i);
    }
    return UTL_NOT_FOUND;
  }
  if (needed == 0) return top;
  const char* text = ownNarrow();
  const char* pattern = other.narrow();
  for (uint32_t i = top;; --i) {
    if (text[i] == pattern[0] && sameNarrowText(text + i, needed, pattern)) return i;
    // Leaving before the decrement keeps i from wrapping below zero when `lowest` is 0.
    if (i == lowest) return UTL_NOT_FOUND;
  }
}

// Positions, `from` included, count bytes of the narrow form, also for a wide string, whose narrow
// scratch is replaced by the call.
uint32_t UTL_String::findChar(char c, uint32_t from) const {
  if (m_length == 0) return UTL_NOT_FOUND;
  uint32_t bytes = 0;
  const char* text = narrowText(bytes);
  if (from >= bytes) return UTL_NOT_FOUND;
  // The count leaves out the terminator, so a search for the NUL character does not report the end
  // of the text.
  const void* hit = std::memchr(text + from, c, bytes - from);
  return hit == nullptr ? UTL_NOT_FOUND : static_cast<uint32_t>(static_cast<const char*>(hit) - text);
}

UTL_String UTL_String::substring(uint32_t start, uint32_t count) const {
  UTL_String result;
  // A start past the end gives a fresh narrow string, whereas a start exactly at the end gives an
  // empty one of this string's kind.
  if (start > m_length) return result;
  // Compares with what remains, because start + count could wrap. With length 5, start 3 and count
  // 0xFFFFFFFF, n is 2.
  uint32_t n = count < m_length - start ? count : m_length - start;
  if (m_kind == UTL_NARROW) {
    if (n > 0) result.m_narrow = copyText(ownNarrow() + start, n);
  } else if (m_kind == UTL_WIDE) {
    result.m_kind = UTL_WIDE;
    if (n > 0) result.m_wide = copyText(ownWide() + start, n);
  } else {
    throw UTL_Exception(UTL_ERR_BAD_KIND);
  }
  result.m_length = n;
  return result;
}

UTL_String UTL_String::unquote() const {
  if (m_kind != UTL_NARROW && m_kind != UTL_WIDE) throw UTL_Exception(UTL_ERR_BAD_KIND);
  // At least two characters are needed, otherwise a single quote would match as both ends and the
  // length below would wrap.
  if (m_length < 2) return UTL_String(*this);
  bool quoted;
  if (m_kind == UTL_NARROW) {
    const char* text = ownNarrow();
    quoted = text[0] == '"' && text[m_length - 1] == '"';
  } else {
    const UTL_WChar* text = ownWide();
    quoted = text[0] == 0x22 && text[m_length - 1] == 0x22;
  }
  // Drops one character at each end: a quoted x has length 3 and becomes substring(1, 1).
  return quoted ? substring(1, m_length - 2) : UTL_String(*this);
}
