#pragma once
// Checks on a record of calls, for the relations between them that a user depends on and no more:
// a test that pins the whole record breaks on a refactoring and still passes many a change of
// behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace telvio_test {

using Calls = std::vector<std::string>;

inline std::string shown(const Calls& calls) {
  std::string text;
  for (const std::string& call : calls) text += "\n  " + call;
  return text.empty() ? " (none)" : text;
}

inline size_t countOf(const Calls& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// `earlier` is made, and before any `later`, which is made too.
inline ::testing::AssertionResult happensBefore(const Calls& calls, const std::string& earlier,
                                                const std::string& later) {
  const auto first = std::find(calls.begin(), calls.end(), earlier);
  const auto next = std::find(calls.begin(), calls.end(), later);
  if (first == calls.end() || next == calls.end() || next < first) {
    return ::testing::AssertionFailure() << "\"" << earlier << "\" does not come before \"" << later
                                         << "\" in the calls:" << shown(calls);
  }
  return ::testing::AssertionSuccess();
}

// Every `acquire` is followed by its `release` and every `release` follows an `acquire`, so that
// nothing is held at the end; and each call that is `inside`, of which there is at least one,
// comes while it is held.
inline ::testing::AssertionResult heldAround(const Calls& calls, const std::string& acquire, const std::string& release,
                                             const std::function<bool(const std::string&)>& inside) {
  int held = 0;
  size_t insides = 0;
  for (const std::string& call : calls) {
    if (call == acquire) ++held;
    if (call == release && --held < 0) {
      return ::testing::AssertionFailure()
             << "\"" << release << "\" without \"" << acquire << "\" before it in the calls:" << shown(calls);
    }
    if (inside(call)) {
      if (held == 0) {
        return ::testing::AssertionFailure()
               << "\"" << call << "\" comes while \"" << acquire << "\" is not held in the calls:" << shown(calls);
      }
      ++insides;
    }
  }
  if (held != 0) {
    return ::testing::AssertionFailure() << "\"" << acquire << "\" is left without \"" << release
                                         << "\" in the calls:" << shown(calls);
  }
  if (insides == 0) return ::testing::AssertionFailure() << "nothing comes inside in the calls:" << shown(calls);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult heldAround(const Calls& calls, const std::string& acquire, const std::string& release,
                                             const std::string& inside) {
  return heldAround(calls, acquire, release, [&](const std::string& call) { return call == inside; });
}

}  // namespace telvio_test
