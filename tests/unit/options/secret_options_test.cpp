#include "options/secret_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "options/client_options.h"
#include "tests/unit/scoped_character_set.h"

namespace {

using ::testing::ElementsAreArray;

struct ArgumentCase {
  std::vector<const char*> words;
  std::vector<int> secret;
};

// The words the option set stores as password, "pec" or credentials values.
std::set<std::string> secretValuesParsed(const std::vector<const char*>& words) {
  const int count = static_cast<int>(words.size());
  const char* const* vector = words.data();
  ClientOptions options(count, vector);
  std::set<std::string> values;
  for (const char* name : {"password", "pec", "credentials"}) {
    const OptionEntry* entry = options.findOption(name);
    if (entry->multiValued != 0) {
      for (int32_t i = 0; i < entry->valueCount; ++i) values.insert(entry->values[i]);
    } else if (entry->isSet == 1) {
      values.insert(entry->value);
    }
  }
  return values;
}

TEST(SecretArgumentPositions, AreTheWordsTheOptionSetTakesAsSecretValues) {
  const ArgumentCase cases[] = {
      {{}, {}},
      {{"-h", "srv1", "-p", "x", "-u", "bob"}, {3}},
      {{"-P", "a", "--password", "b", "-PEC", "c", "-Xcredentials", "d", "--Credentials", "e"}, {1, 3, 5, 7, 9}},
      // A value option takes the next word whatever it looks like.
      {{"-u", "-p", "-p", "x"}, {3}},
      {{"-p", "-u", "bob"}, {1}},
      {{"-c", "-p", "x"}, {2}},
      // Names that only look alike, words that are no option, a secret option at the end.
      {{"-pa", "calc", "-passwordx", "x", "-hp", "8080", "-pecx", "y", "-credential", "z"}, {}},
      {{"p", "x", "password", "y", "-h", "srv", "-p"}, {}},
      // A word without a dash names no option, even where less one character it would.
      {{"xp", "-p", "secret"}, {2}},
      {{"/pec", "-u", "bob", "--credentials", "c"}, {4}},
      {{"-p", "", "-pec", "two words"}, {1, 3}},
  };
  for (const ArgumentCase& c : cases) {
    std::string shown;
    for (const char* word : c.words) shown += std::string(" ") + word;
    SCOPED_TRACE(shown);
    const std::vector<int> positions = secretArgumentPositions(static_cast<int>(c.words.size()), c.words.data());
    EXPECT_THAT(positions, ElementsAreArray(c.secret));
    // Every secret value the option set keeps lies at one of those positions.
    std::set<std::string> atPositions;
    for (int position : positions) atPositions.insert(c.words[static_cast<size_t>(position)]);
    for (const std::string& value : secretValuesParsed(c.words)) EXPECT_TRUE(atPositions.count(value)) << value;
  }
}

// The option set reads a narrow word as wide text and drops whole characters of it, so a name
// behind a character of several bytes is still found, and so is its secret. (Windows converts
// with its ANSI code page, a character a byte; there the case only shows the two agree.)
TEST(SecretArgumentPositions, FollowTheOptionSetPastACharacterOfSeveralBytes) {
  ScopedCharacterSet utf8("C.UTF-8");
  const std::vector<const char*> words = {"-h", "srv1", "-\xc3\x9cpassword", "s3cret", "-\xc3\x9cu", "bob"};
  const std::set<std::string> parsed = secretValuesParsed(words);
#ifndef _WIN32
  ASSERT_TRUE(utf8.active());
  EXPECT_THAT(parsed, ::testing::ElementsAre("s3cret"));
#endif
  const std::vector<int> positions = secretArgumentPositions(static_cast<int>(words.size()), words.data());
  std::set<std::string> atPositions;
  for (int position : positions) atPositions.insert(words[static_cast<size_t>(position)]);
  for (const std::string& value : parsed) EXPECT_TRUE(atPositions.count(value)) << value;
}

TEST(SecretOptionNames, MatchAsTheOptionSetMatchesThem) {
  for (const char* name : {"p", "P", "password", "PassWord", "pec", "PEC", "credentials", "Credentials"}) {
    EXPECT_TRUE(namesSecretOption(name, false)) << name;
    EXPECT_TRUE(namesSecretOption(std::string("-").append(name).c_str(), true)) << name;
  }
  for (const char* name : {"pa", "passwordx", "hp", "credential", "u", ""}) EXPECT_FALSE(namesSecretOption(name, true)) << name;
  // A query key is taken as it stands.
  EXPECT_FALSE(namesSecretOption("-p", false));
  EXPECT_FALSE(namesSecretOption("Xpassword", false));
}

}  // namespace
