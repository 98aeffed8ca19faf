#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "tests/unit/utl/string_fakes.h"
#include "utl/utl_exception.h"
#include "utl/utl_string.h"

namespace {

// The code a call throws, or 0 when it returns.
int32_t codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const UTL_Exception& e) {
    return e.code();
  }
  return 0;
}

TEST(StringErrors, FailedConversionGivesItsCodeAndLeavesNoScratch) {
  const struct {
    const char* name;
    bool wideString;  // the string holds wide text and is asked for narrow()
    FakeCodePage::Answer answer;
    int32_t code;
  } cases[] = {
      {"to-wide query, other error", false, {0, 87, 0}, UTL_ERR_TO_WIDE_QUERY},
      {"to-wide query, no error given", false, {0, 0, 0}, UTL_ERR_TO_WIDE_QUERY},
      {"to-wide query, insufficient buffer", false, {0, 122, 0}, UTL_ERR_TO_WIDE_BUFFER},
      {"to-wide query, no translation", false, {0, 1113, 0}, UTL_ERR_TO_WIDE_TRANSLATION},
      {"to-wide conversion short", false, {3, 0, 2}, UTL_ERR_TO_WIDE_COUNT},
      {"to-wide conversion long", false, {3, 0, 4}, UTL_ERR_TO_WIDE_COUNT},
      {"to-narrow query, any error", true, {0, 87, 0}, UTL_ERR_TO_NARROW_QUERY},
      {"to-narrow query, insufficient buffer", true, {0, 122, 0}, UTL_ERR_TO_NARROW_QUERY},
      {"to-narrow conversion short", true, {3, 0, 0}, UTL_ERR_TO_NARROW_COUNT},
  };
  for (const auto& c : cases) {
    StringProbe s = c.wideString ? StringProbe(UTL_W("abc")) : StringProbe("abc");
    // A scratch from an earlier conversion must go as well.
    if (c.wideString) {
      s.narrow();
    } else {
      s.wide();
    }
    const void* own = c.wideString ? static_cast<const void*>(s.wideBuffer()) : s.narrowBuffer();

    FakeCodePage codePage;
    (c.wideString ? codePage.toNarrow : codePage.toWide) = c.answer;
    TestAllocator allocator;
    {
      platform::ScopedFake<platform::CodePage> fakeCodePage(codePage);
      platform::ScopedFake<UTL_Allocator> fakeAllocator(allocator);
      EXPECT_EQ(codeOf([&] { c.wideString ? (void)s.narrow() : (void)s.wide(); }), c.code) << c.name;
      bool queryFailed = c.answer.size == 0;
      if (queryFailed) {
        EXPECT_EQ(codeOf([&] { s.convertedLength(c.wideString ? UTL_NARROW : UTL_WIDE); }), c.code) << c.name;
      }
    }
    EXPECT_EQ(allocator.live(), 0u) << c.name;
    EXPECT_EQ(c.wideString ? static_cast<const void*>(s.narrowBuffer()) : s.wideBuffer(), nullptr) << c.name;
    EXPECT_EQ(c.wideString ? static_cast<const void*>(s.wideBuffer()) : s.narrowBuffer(), own) << c.name;
    EXPECT_EQ(s.kind(), c.wideString ? UTL_WIDE : UTL_NARROW) << c.name;
    EXPECT_EQ(s.length(), 3u) << c.name;
    // The real code page is back: the string works as before.
    EXPECT_EQ(std::string(s.narrow()), "abc") << c.name;
    EXPECT_EQ(WideText(s.wide()), UTL_W("abc")) << c.name;
  }
}

TEST(StringErrors, ConversionErrorsReachEveryOperationThatConverts) {
  FakeCodePage codePage;
  codePage.toNarrow = {0, 87, 0};
  platform::ScopedFake<platform::CodePage> fake(codePage);
  UTL_String narrow("abc");
  UTL_String wide(UTL_W("abc"));
  EXPECT_EQ(codeOf([&] { narrow.append(wide); }), UTL_ERR_TO_NARROW_QUERY);
  EXPECT_EQ(std::string(narrow.narrow()), "abc");
  EXPECT_EQ(codeOf([&] { narrow.equals(wide); }), UTL_ERR_TO_NARROW_QUERY);
  EXPECT_EQ(codeOf([&] { narrow.find(wide); }), UTL_ERR_TO_NARROW_QUERY);
  EXPECT_EQ(codeOf([&] { wide.find(UTL_String("b")); }), UTL_ERR_TO_NARROW_QUERY);
  EXPECT_EQ(codeOf([&] { wide.findChar('b'); }), UTL_ERR_TO_NARROW_QUERY);
  // Nothing to convert, nothing to fail.
  EXPECT_EQ(narrow.find(UTL_String(UTL_W(""))), 0u);
  EXPECT_EQ(codePage.calls, 5);
}

TEST(StringErrors, ConvertedLengthRejectsAnUnknownTarget) {
  for (const UTL_String& s : {UTL_String("abc"), UTL_String(UTL_W("abc")), UTL_String()}) {
    EXPECT_EQ(codeOf([&] { s.convertedLength(0); }), UTL_ERR_BAD_TARGET_KIND);
    EXPECT_EQ(codeOf([&] { s.convertedLength(3); }), UTL_ERR_BAD_TARGET_KIND);
    EXPECT_EQ(s.convertedLength(s.kind()), s.length());
  }
  EXPECT_EQ(UTL_String().convertedLength(UTL_WIDE), 0u);
  EXPECT_EQ(UTL_String(UTL_W("")).convertedLength(UTL_NARROW), 0u);
}

TEST(StringErrors, MissingAuthoritativeBufferGivesFiveOrSix) {
  StringProbe narrow;
  narrow.setLength(3);
  StringProbe wide(static_cast<const UTL_WChar*>(nullptr));
  wide.setLength(3);
  for (StringProbe* s : {&narrow, &wide}) {
    int32_t code = s == &narrow ? UTL_ERR_NO_NARROW_BUFFER : UTL_ERR_NO_WIDE_BUFFER;
    EXPECT_EQ(codeOf([&] { s->narrow(); }), code);
    EXPECT_EQ(codeOf([&] { s->wide(); }), code);
    // Nothing reads through the missing buffer.
    EXPECT_EQ(codeOf([&] { UTL_String copy(*s); }), code);
    EXPECT_EQ(codeOf([&] { UTL_String("x").assign(*s); }), code);
    EXPECT_EQ(codeOf([&] { s->concat(UTL_String("x")); }), code);
    EXPECT_EQ(codeOf([&] { s->substring(1, 1); }), code);
    EXPECT_EQ(codeOf([&] { s->unquote(); }), code);
    EXPECT_EQ(codeOf([&] { s->find(UTL_String("x")); }), code);
    EXPECT_EQ(codeOf([&] { s->findChar('x'); }), code);
    EXPECT_EQ(s->narrowBuffer(), nullptr);
    EXPECT_EQ(s->wideBuffer(), nullptr);
  }
}

TEST(StringErrors, UnknownKindGivesFifteen) {
  StringProbe bad("abc");
  bad.setKind(7);
  UTL_String good("xyz");
  EXPECT_EQ(codeOf([&] { bad.narrow(); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.wide(); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.convertedLength(UTL_NARROW); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.convertedLength(3); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { UTL_String copy(bad); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.concat(good); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { good.concat(bad); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.unquote(); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(codeOf([&] { bad.substring(0, 1); }), UTL_ERR_BAD_KIND);
  // A failed assignment leaves the receiver as it was.
  EXPECT_EQ(codeOf([&] { good.assign(bad); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(std::string(good.narrow()), "xyz");
  EXPECT_EQ(codeOf([&] { good.append(bad); }), UTL_ERR_BAD_KIND);
  EXPECT_EQ(std::string(good.narrow()), "xyz");
  // An empty string is taken as empty whatever its kind.
  StringProbe badEmpty;
  badEmpty.setKind(0);
  EXPECT_EQ(codeOf([&] { good.concat(badEmpty); }), 0);
  good.assign(badEmpty);
  EXPECT_EQ(good.kind(), UTL_NARROW);
  EXPECT_EQ(good.length(), 0u);
  // Clearing needs no kind.
  bad.clear();
  EXPECT_EQ(bad.kind(), UTL_NARROW);
  EXPECT_EQ(bad.length(), 0u);
}

// Makes each allocation of `operation` fail in turn, by a null result and by the allocator's own
// exception: every time the failure must come out as it was reported, and once every string is
// gone nothing may be left allocated.
void checkEveryAllocationFailure(const char* name, const std::function<void()>& operation) {
  for (TestAllocator::Failure how : {TestAllocator::Failure::Null, TestAllocator::Failure::Throw}) {
    for (int n = 1;; ++n) {
      TestAllocator allocator;
      allocator.failAt(n, how);
      bool failed = false;
      {
        platform::ScopedFake<UTL_Allocator> fake(allocator);
        try {
          operation();
        } catch (const UTL_Exception& e) {
          failed = true;
          EXPECT_EQ(how, TestAllocator::Failure::Null) << name << " #" << n;
          EXPECT_EQ(e.code(), UTL_ERR_NO_MEMORY) << name << " #" << n;
        } catch (const std::bad_alloc&) {
          failed = true;
          EXPECT_EQ(how, TestAllocator::Failure::Throw) << name << " #" << n;
        }
      }
      EXPECT_EQ(allocator.live(), 0u) << name << " #" << n;
      if (failed && allocator.allocations() < n) {
        ADD_FAILURE() << name << " failed before allocation #" << n;
        return;
      }
      if (!failed) {
        EXPECT_GT(allocator.allocations(), 0) << name;
        EXPECT_LT(allocator.allocations(), n) << name;
        break;
      }
    }
  }
}

TEST(StringErrors, ConstructorThatFailsLeaksNothing) {
  checkEveryAllocationFailure("narrow text", [] { UTL_String s("abc"); });
  checkEveryAllocationFailure("wide text", [] { UTL_String s(UTL_W("abc")); });
  checkEveryAllocationFailure("integer", [] { UTL_String s(-5); });
  checkEveryAllocationFailure("copy", [] {
    UTL_String source(UTL_W("abc"));
    UTL_String copy(source);
  });
}

TEST(StringErrors, OperationThatFailsToAllocateLeaksNothingAndKeepsItsReceiver) {
  checkEveryAllocationFailure("wide()", [] {
    StringProbe s("abc");
    s.wide();
    try {
      s.wide();
    } catch (...) {
      EXPECT_EQ(s.wideBuffer(), nullptr);
      EXPECT_EQ(std::string(s.narrow()), "abc");
      throw;
    }
  });
  checkEveryAllocationFailure("assign", [] {
    UTL_String s("ab");
    UTL_String longer(UTL_W("abcd"));
    try {
      s = longer;
    } catch (...) {
      EXPECT_EQ(std::string(s.narrow()), "ab");
      EXPECT_EQ(s.kind(), UTL_NARROW);
      throw;
    }
  });
  checkEveryAllocationFailure("append", [] {
    UTL_String s("ab");
    UTL_String tail(UTL_W("cd"));
    try {
      s += tail;
    } catch (...) {
      EXPECT_EQ(std::string(s.narrow()), "ab");
      EXPECT_EQ(s.length(), 2u);
      throw;
    }
    EXPECT_EQ(std::string(s.narrow()), "abcd");
  });
  checkEveryAllocationFailure("wide search", [] {
    UTL_String s(UTL_W("abcabc"));
    EXPECT_EQ(s.findLast(UTL_String("ca")), 2u);
    EXPECT_TRUE(s.endsWith(UTL_String("bc")));
  });
  checkEveryAllocationFailure("substring and unquote", [] {
    UTL_String s(UTL_W("\"abc\""));
    EXPECT_EQ(WideText(s.unquote().substring(1, 5).wide()), UTL_W("bc"));
  });
}

}  // namespace
