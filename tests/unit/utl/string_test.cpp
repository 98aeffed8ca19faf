/*
 * Pins down how UTL_String builds, assigns, joins, compares and unquotes text, and which
 * UTL_Exception codes come out when a conversion fails. A string owns one authoritative buffer in
 * its own kind; asking for the other form fills a scratch buffer that the next such conversion
 * frees. Many tests therefore look past the text at the raw buffers through StringProbe, or count
 * allocations through a TestAllocator put in place with ScopedFake. The order of calls matters
 * there, since even reading a string in its other form changes what it holds.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/unit/scoped_character_set.h"
#include "tests/unit/utl/string_fakes.h"
#include "utl/utl_exception.h"
#include "utl/utl_string.h"

namespace {

// Copies the text out, so the result outlives the scratch buffer and compares by content. On a
// non-empty wide string the call leaves a narrow scratch buffer behind.
std::string narrowOf(const UTL_String& s) { return s.narrow(); }
WideText wideOf(const UTL_String& s) { return s.wide(); }

TEST(UtlException, CarriesItsCodeThroughCopies) {
  EXPECT_EQ(UTL_Exception().code(), 0);
  UTL_Exception original(UTL_ERR_BAD_KIND);
  UTL_Exception copy(original);
  // The bare numbers 15 and 3 pin the values of the constants, so renumbering the codes fails
  // here.
  EXPECT_EQ(copy.code(), 15);
  UTL_Exception assigned;
  assigned = original;
  EXPECT_EQ(assigned.code(), 15);
  try {
    throw UTL_Exception(UTL_ERR_NO_MEMORY);
  } catch (const UTL_Exception& e) {
    EXPECT_EQ(e.code(), 3);
  }
}

TEST(StringConstruction, EmptyAndNullTextsHoldNoBuffers) {
  StringProbe fresh;
  // The cast picks the constructor, since a bare nullptr fits both pointer types.
  StringProbe nullNarrow(static_cast<const char*>(nullptr));
  StringProbe nullWide(static_cast<const UTL_WChar*>(nullptr));
  EXPECT_EQ(fresh.kind(), UTL_NARROW);
  EXPECT_EQ(nullNarrow.kind(), UTL_NARROW);
  // The wide constructor sets its kind before it looks for null, so a null wide text still gives a
  // wide string.
  EXPECT_EQ(nullWide.kind(), UTL_WIDE);
  for (const StringProbe* s : {&fresh, &nullNarrow, &nullWide}) {
    EXPECT_EQ(s->length(), 0u);
    EXPECT_EQ(s->narrowBuffer(), nullptr);
    EXPECT_EQ(s->wideBuffer(), nullptr);
    ASSERT_NE(s->narrow(), nullptr);
    ASSERT_NE(s->wide(), nullptr);
    EXPECT_EQ(s->narrow()[0], '\0');
    EXPECT_EQ(s->wide()[0], 0);
  }
}

TEST(StringConstruction, EveryEmptyStringHandsOutTheOneSharedEmptyText) {
  UTL_String fresh;
  // Unlike a null, an empty text gets a real buffer holding just the NUL. The accessors go by the
  // length of 0 and hand out the shared text all the same.
  UTL_String emptyNarrow("");
  UTL_String emptyWide(UTL_W(""));
  UTL_String cleared("abc");
  cleared.clear();
  // Kept as a void pointer because the narrow and the wide view are compared by address.
  const void* shared = fresh.narrow();
  for (const UTL_String* s : {&fresh, &emptyNarrow, &emptyWide, &cleared}) {
    EXPECT_EQ(static_cast<const void*>(s->narrow()), shared);
    EXPECT_EQ(static_cast<const void*>(s->wide()), shared);
  }
  // Four zero bytes: enough for the terminator of either form.
  const char zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(shared, zeros, 4), 0);

  // Handing it out costs nothing.
  TestAllocator allocator;
  // Installed after the strings were built, so the count covers the two calls below and not the
  // construction.
  platform::ScopedFake<UTL_Allocator> fake(allocator);
  EXPECT_EQ(static_cast<const void*>(emptyNarrow.wide()), shared);
  EXPECT_EQ(static_cast<const void*>(emptyWide.narrow()), shared);
  EXPECT_EQ(allocator.allocations(), 0);
}

TEST(StringConstruction, CopiesTheTextItIsGiven) {
  char source[] = "abc";
  UTL_WChar wideSource[] = UTL_W("d\"f");
  UTL_String narrow(source);
  UTL_String wide(wideSource);
  // Changing the sources afterwards shows that the strings hold copies and not the caller's
  // pointers.
  source[0] = 'X';
  wideSource[0] = 'X';
  EXPECT_EQ(narrow.kind(), UTL_NARROW);
  EXPECT_EQ(narrow.length(), 3u);
  EXPECT_EQ(narrowOf(narrow), "abc");
  EXPECT_EQ(wide.kind(), UTL_WIDE);
  EXPECT_EQ(wide.length(), 3u);
  EXPECT_EQ(wideOf(wide), UTL_W("d\"f"));
}

TEST(StringConstruction, CopyTakesTheAuthoritativeTextButNoScratch) {
  StringProbe narrow("abc");
  // Fills the wide scratch buffer, so there is something the copy must leave out.
  narrow.wide();
  StringProbe wide(UTL_W("def"));
  wide.narrow();
  StringProbe narrowCopy(narrow);
  StringProbe wideCopy(wide);

  EXPECT_EQ(narrowCopy.kind(), UTL_NARROW);
  EXPECT_EQ(narrowCopy.length(), 3u);
  EXPECT_EQ(narrowOf(narrowCopy), "abc");
  // Two strings sharing a buffer would both free it in their destructors.
  EXPECT_NE(narrowCopy.narrowBuffer(), narrow.narrowBuffer());
  EXPECT_EQ(narrowCopy.wideBuffer(), nullptr);

  EXPECT_EQ(wideCopy.kind(), UTL_WIDE);
  EXPECT_EQ(wideCopy.length(), 3u);
  EXPECT_EQ(wideOf(wideCopy), UTL_W("def"));
  EXPECT_NE(wideCopy.wideBuffer(), wide.wideBuffer());
  EXPECT_EQ(wideCopy.narrowBuffer(), nullptr);

  // Copying keeps the wide kind of an empty string, whereas assigning an empty string resets the
  // receiver to narrow.
  StringProbe emptyWideCopy{UTL_String(UTL_W(""))};
  EXPECT_EQ(emptyWideCopy.kind(), UTL_WIDE);
  EXPECT_EQ(emptyWideCopy.length(), 0u);
}

TEST(StringConstruction, FromIntegerInDecimal) {
  const struct {
    int value;
    // INT_MIN is the longest case at 11 characters, and its value has no positive counterpart in
    // an int.
    const char* text;
  } cases[] = {{-5, "-5"}, {0, "0"}, {42, "42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    UTL_String s(c.value);
    EXPECT_EQ(s.kind(), UTL_NARROW) << c.text;
    EXPECT_EQ(s.length(), std::strlen(c.text)) << c.text;
    EXPECT_EQ(narrowOf(s), c.text);
  }
}

// Which kind a string ends with after assign, append or clear.
TEST(StringKind, FollowsAssignAppendAndClear) {
  // Assign takes the operand's kind, and append keeps the receiver's because concat() builds its
  // result in that kind. An empty operand of assign overrides this: the receiver is cleared and
  // becomes narrow. Append ends in assign, so joining two empty wide strings also yields a narrow
  // one.
  enum Op { Assign, Append, Clear };
  const struct {
    const char* name;
    UTL_String receiver;
    Op op;
    UTL_String operand;
    int32_t kind;
    const char* text;
  } cases[] = {
      {"assign wide to narrow", "abc", Assign, UTL_W("de"), UTL_WIDE, "de"},
      {"assign narrow to wide", UTL_W("abc"), Assign, "de", UTL_NARROW, "de"},
      {"assign empty wide to wide", UTL_W("abc"), Assign, UTL_W(""), UTL_NARROW, ""},
      {"assign empty narrow to wide", UTL_W("abc"), Assign, "", UTL_NARROW, ""},
      {"assign to a fresh string", UTL_String(), Assign, UTL_W("de"), UTL_WIDE, "de"},
      {"append wide to narrow", "abc", Append, UTL_W("def"), UTL_NARROW, "abcdef"},
      {"append narrow to wide", UTL_W("abc"), Append, "def", UTL_WIDE, "abcdef"},
      {"append wide to empty narrow", "", Append, UTL_W("de"), UTL_NARROW, "de"},
      {"append narrow to empty wide", UTL_W(""), Append, "de", UTL_WIDE, "de"},
      {"append empty to wide", UTL_W("abc"), Append, "", UTL_WIDE, "abc"},
      {"append empty to empty wide", UTL_W(""), Append, UTL_W(""), UTL_NARROW, ""},
      {"clear wide", UTL_W("abc"), Clear, "", UTL_NARROW, ""},
  };
  for (const auto& c : cases) {
    // The table row stays untouched, and the copy keeps the kind of an empty receiver, which the
    // rows with an empty wide receiver depend on.
    StringProbe s(c.receiver);
    if (c.op == Assign) s = c.operand;
    if (c.op == Append) s += c.operand;
    if (c.op == Clear) s.clear();
    EXPECT_EQ(s.kind(), c.kind) << c.name;
    EXPECT_EQ(s.length(), std::strlen(c.text)) << c.name;
    EXPECT_EQ(narrowOf(s), c.text) << c.name;
    // Reading an empty string allocates nothing, so the buffers still show what the operation
    // left.
    if (s.length() == 0) {
      // The fresh state: nothing held.
      EXPECT_EQ(s.narrowBuffer(), nullptr) << c.name;
      EXPECT_EQ(s.wideBuffer(), nullptr) << c.name;
    }
  }
}

TEST(StringAssign, ReusesItsBufferForATextNoLonger) {
  StringProbe narrow("abcdef");
  const char* narrowBuffer = narrow.narrow();
  narrow = UTL_String("xy");
  // Two characters fit where six were, so the text is written into the old buffer.
  EXPECT_EQ(narrow.narrow(), narrowBuffer);
  EXPECT_EQ(narrowOf(narrow), "xy");
  EXPECT_EQ(narrow.length(), 2u);
  // Capacity is not remembered: once shorter, a longer text needs a new buffer.
  narrow = UTL_String("xyz");
  // The length is now 2, which is less than the 3 needed. The new buffer is allocated before the
  // old one is freed, so the two addresses must differ.
  EXPECT_NE(narrow.narrow(), narrowBuffer);
  EXPECT_EQ(narrowOf(narrow), "xyz");

  StringProbe wide(UTL_W("abcdef"));
  const UTL_WChar* wideBuffer = wide.wide();
  wide = UTL_String(UTL_W("uvwxyz"));
  // An equal length, 6 for 6, still counts as fitting.
  EXPECT_EQ(wide.wide(), wideBuffer);
  EXPECT_EQ(wideOf(wide), UTL_W("uvwxyz"));

  // Another kind never reuses.
  wide = UTL_String("ab");
  EXPECT_EQ(wide.kind(), UTL_NARROW);
  EXPECT_EQ(narrowOf(wide), "ab");
}

TEST(StringAssign, ReleasesTheScratchAndSurvivesSelfAssignment) {
  StringProbe s("abc");
  s.wide();
  ASSERT_NE(s.wideBuffer(), nullptr);
  const char* own = s.narrow();
  const UTL_String& same = s;
  // The lengths are equal, so assign() reuses the buffer, sees that source and target are the same
  // and copies nothing. The scratch buffer is dropped even so.
  s = same;
  EXPECT_EQ(s.wideBuffer(), nullptr);
  EXPECT_EQ(s.narrow(), own);
  EXPECT_EQ(narrowOf(s), "abc");

  StringProbe w(UTL_W("abc"));
  w.narrow();
  w = UTL_String(UTL_W("de"));
  // A narrow scratch left over from "abc" would no longer match the new text.
  EXPECT_EQ(w.narrowBuffer(), nullptr);
  EXPECT_EQ(wideOf(w), UTL_W("de"));
}

// concat() joins both halves in a separate string before assign() replaces the receiver, so the
// operand stays readable while it is being copied.
TEST(StringAppend, AppendingItselfDoublesTheText) {
  UTL_String narrow("ab");
  narrow += narrow;
  EXPECT_EQ(narrowOf(narrow), "abab");
  UTL_String wide(UTL_W("ab"));
  wide.append(wide);
  EXPECT_EQ(wideOf(wide), UTL_W("abab"));
  EXPECT_EQ(wide.length(), 4u);
}

TEST(StringConcat, LeavesBothOperandsAlone) {
  UTL_String left("abc");
  UTL_String right(UTL_W("def"));
  // The left operand decides the kind. The right one is converted into its own scratch buffer,
  // which must change neither its kind nor its wide text.
  UTL_String joined = left + right;
  EXPECT_EQ(narrowOf(joined), "abcdef");
  EXPECT_EQ(joined.kind(), UTL_NARROW);
  EXPECT_EQ(narrowOf(left), "abc");
  EXPECT_EQ(right.kind(), UTL_WIDE);
  EXPECT_EQ(wideOf(right), UTL_W("def"));
  UTL_String wideJoined = right.concat(left);
  EXPECT_EQ(wideJoined.kind(), UTL_WIDE);
  EXPECT_EQ(wideOf(wideJoined), UTL_W("defabc"));
}

TEST(StringAccessors, OwnFormIsStableAndEachConversionReplacesTheScratch) {
  UTL_String narrow("abc");
  UTL_String wide(UTL_W("abc"));
  const char* ownNarrow = narrow.narrow();
  const UTL_WChar* ownWide = wide.wide();

  TestAllocator allocator;
  platform::ScopedFake<UTL_Allocator> fake(allocator);

  const UTL_WChar* first = narrow.wide();
  EXPECT_EQ(WideText(first), UTL_W("abc"));
  // The first conversion finds no scratch buffer to free.
  EXPECT_TRUE(allocator.released().empty());
  // From here on `first` is dangling and may be compared as an address but not read. The old block
  // is freed before the new one is requested, so both can have the same address; the test
  // therefore looks at the list of released blocks.
  const UTL_WChar* second = narrow.wide();
  EXPECT_EQ(WideText(second), UTL_W("abc"));
  ASSERT_EQ(allocator.released().size(), 1u);
  EXPECT_EQ(allocator.released()[0], first);
  EXPECT_EQ(allocator.allocations(), 2);

  const char* narrowFirst = wide.narrow();
  wide.narrow();
  ASSERT_EQ(allocator.released().size(), 2u);
  EXPECT_EQ(allocator.released()[1], narrowFirst);

  // The own form costs nothing and stays put.
  EXPECT_EQ(narrow.narrow(), ownNarrow);
  EXPECT_EQ(wide.wide(), ownWide);
  // Two conversions of each string make four; reading the own forms adds none.
  EXPECT_EQ(allocator.allocations(), 4);
  EXPECT_EQ(narrow.kind(), UTL_NARROW);
  EXPECT_EQ(narrow.length(), 3u);
}

// Lengths in each string's own units are compared first, and then the text. Wide a, U+4E2D and
// narrow "a?" both have length 2, so that row gets as far as the conversion, where 61 E4 B8 AD
// differs from 61 3F.
TEST(StringEquals, ComparesTheNarrowForms) {
  const struct {
    UTL_String a;
    UTL_String b;
    bool equal;
  } cases[] = {
      {"", UTL_W(""), true},
      {UTL_String(), UTL_W(""), true},
      {"abc", UTL_W("abc"), true},
      {UTL_W("abc"), UTL_W("abc"), true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"abc", "ABC", false},
      {UTL_W("abc"), UTL_W("abd"), false},
      {"", "a", false},
      // No character reads as another: two that a legacy code page lacks stay two.
      {UTL_W("a\x4E2D"), UTL_W("a\x4E2E"), false},
      {UTL_W("a\x4E2D"), "a?", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.equals(c.b), c.equal) << c.a.narrow() << " / " << c.b.narrow();
    // The operands are swapped because equals() treats the wide and the narrow side differently
    // when the kinds differ.
    EXPECT_EQ(c.b == c.a, c.equal) << c.a.narrow() << " / " << c.b.narrow();
    EXPECT_EQ(c.a != c.b, !c.equal) << c.a.narrow() << " / " << c.b.narrow();
  }
  UTL_String self(UTL_W("x"));
  EXPECT_TRUE(self.equals(self));
}

// A text must have at least 2 characters to hold a pair: in a lone quote the first and last
// character are the same one, and length - 2 would wrap. One layer is removed at a time, so the
// five characters of ""x"" become substring(1, 3), which is "x" with its quotes.
TEST(StringUnquote, RemovesOnePairOfEnclosingQuotes) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"\"x\"", "x"},         {"\"\"", ""}, {"\"", "\""}, {"\"ab", "\"ab"},       {"ab\"", "ab\""},
      {"\"\"x\"\"", "\"x\""}, {"x", "x"},   {"", ""},     {"a\"b\"c", "a\"b\"c"}, {"\" x \"", " x "},
  };
  for (const auto& c : cases) {
    UTL_String narrow(c.text);
    UTL_String narrowResult = narrow.unquote();
    EXPECT_EQ(narrowOf(narrowResult), c.result) << c.text;
    EXPECT_EQ(narrowResult.length(), std::strlen(c.result)) << c.text;
    EXPECT_EQ(narrowOf(narrow), c.text) << c.text;

    // Joining onto an empty wide string turns the case into wide text. An empty case stays wide as
    // well, since concat() then returns a copy of its receiver.
    UTL_String wide(UTL_String(UTL_W("")) + narrow);
    ASSERT_EQ(wide.kind(), UTL_WIDE);
    UTL_String wideResult = wide.unquote();
    EXPECT_EQ(narrowOf(wideResult), c.result) << c.text;
    if (wideResult.length() > 0) {
      EXPECT_EQ(wideResult.kind(), UTL_WIDE) << c.text;
    }
  }
}

// The code of the UTL_Exception that `call` throws, or 0 when it returns.
template <class Call>
int32_t thrownCode(Call call) {
  try {
    call();
  } catch (const UTL_Exception& e) {
    return e.code();
  }
  // Cannot be mistaken for a listed code, as those start at 1.
  return 0;
}

// Narrow text is UTF-8: what is no text is refused with the conversion's code, never replaced.
TEST(StringCodePage, WhatIsNoTextThrowsInsteadOfBeingReplaced) {
  // A high surrogate with no low one after it, a low one on its own, and the two in the wrong
  // order.
  const WideText loneSurrogates[] = {UTL_W("a\xD83Dz"), UTL_W("a\xDE00"), UTL_W("\xDE00\xD83D")};
  for (const WideText& text : loneSurrogates) {
    UTL_String s(text.c_str());
    // The failure comes from the size query, before a buffer for the result is allocated.
    EXPECT_EQ(thrownCode([&] { s.narrow(); }), UTL_ERR_TO_NARROW_QUERY);
    EXPECT_EQ(s.kind(), UTL_WIDE);
    EXPECT_EQ(wideOf(s), text);
  }
  // A continuation byte with no lead, a byte that UTF-8 never uses, and a lead byte followed by a
  // plain letter.
  const char* const notUtf8[] = {"a\x81z", "a\xFF", "\xE9t\xE9"};
  for (const char* text : notUtf8) {
    UTL_String s(text);
    EXPECT_EQ(thrownCode([&] { s.wide(); }), UTL_ERR_TO_WIDE_TRANSLATION);
    // A failed conversion leaves the authoritative text as it was, so the string can still be read
    // in its own form.
    EXPECT_EQ(narrowOf(s), text);
  }
}

// The two forms have different lengths, and the length of a joined string counts the converted
// text; so in every locale, the C locale too.
TEST(StringCodePage, MultiByteCharactersChangeLengths) {
  ScopedCharacterSet c("C");

  UTL_String narrow("a\xE4\xB8\xADz");
  // The middle character takes 3 bytes, giving 1 + 3 + 1 = 5, but it is a single wide unit.
  EXPECT_EQ(narrow.length(), 5u);
  EXPECT_EQ(narrow.convertedLength(UTL_WIDE), 3u);
  EXPECT_EQ(wideOf(narrow), UTL_W("a\x4E2Dz"));

  UTL_String wide(UTL_W("a\x4E2D\xD83D\xDE00"));
  EXPECT_EQ(wide.length(), 4u);
  // 1 byte for a, 3 for U+4E2D and 4 for the surrogate pair.
  EXPECT_EQ(wide.convertedLength(UTL_NARROW), 8u);
  EXPECT_EQ(narrowOf(wide), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");

  UTL_String joined = UTL_String("x") + wide;
  // 1 + 8 converted bytes. Adding the wide operand's own length of 4 would give 5 and cut the text
  // short.
  EXPECT_EQ(joined.length(), 9u);
  EXPECT_EQ(narrowOf(joined), "xa\xE4\xB8\xAD\xF0\x9F\x98\x80");
  UTL_String wideJoined = wide + narrow;
  // 4 units plus the 3 that the narrow operand's 5 bytes convert to.
  EXPECT_EQ(wideJoined.length(), 7u);
  EXPECT_EQ(wideOf(wideJoined), WideText(UTL_W("a\x4E2D\xD83D\xDE00")) + UTL_W("a\x4E2Dz"));

  // Positions of findChar are those of the narrow form.
  EXPECT_EQ(wide.findChar('\x80'), 7u);
  EXPECT_EQ(wide.findChar('\x80', 8), UTL_NOT_FOUND);
  // Same narrow form, other lengths: not equal.
  UTL_String wideOne(UTL_W("\x4E2D"));
  UTL_String narrowThree("\xE4\xB8\xAD");
  EXPECT_STREQ(wideOne.narrow(), narrowThree.narrow());
  // The lengths 1 and 3 already differ, so equals() answers without converting.
  EXPECT_FALSE(wideOne.equals(narrowThree));
}

}  // namespace
