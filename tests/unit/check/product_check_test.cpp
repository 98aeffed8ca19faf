/*
 * Checks the wording of the lines about the product's values and the session library, on a fake
 * machine instead of the real one. The fixture sets up a Linux installation in which both values
 * name things that exist; a test then changes one thing, runs both checks through check() and
 * looks at the lines printed. Tests mostly compare only the start of a line, so the advice after
 * it may change freely.
 */
#include "check/product_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "product/product_key.h"
#include "tests/unit/check/fake_machine.h"

namespace {

using platform::PathKind;

// What the check printed, one entry per line.
std::vector<std::string> lines(std::FILE* out) {
  std::rewind(out);
  // Starts with one empty entry, and every newline opens another. "a\nb\n" becomes "a", "b" and an
  // empty entry, which is dropped at the end; an empty file gives no lines.
  std::vector<std::string> result(1);
  // An int, because EOF has to differ from every byte value.
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c == '\n') {
      result.emplace_back();
    } else {
      result.back() += static_cast<char>(c);
    }
  }
  result.pop_back();
  return result;
}

class ProductCheck : public ::testing::Test {
 protected:
  // A path has to be entered in files.kinds as well as in the registry, since the checks look at
  // what a value leads to.
  ProductCheck() : m_machine(platform::HostSystem::Linux) {
    m_machine.registry.setText(PRODUCT_KEY_PATH, CLIENT_VALUE, "/usr/lib/telvio/quindle");
    m_machine.registry.setText(PRODUCT_KEY_PATH, ROOT_PATH_VALUE, "/usr/lib/telvio/");
    m_machine.files.kinds["/usr/lib/telvio/quindle"] = PathKind::File;
    m_machine.files.kinds["/usr/lib/telvio/"] = PathKind::Folder;
  }
  // The lines of the product values' check and the session library's.
  std::vector<std::string> check() {
    std::FILE* out = std::tmpfile();
    // An empty result makes the size assertions in the tests fail before any line is indexed.
    if (out == nullptr) return {};
    Report report(out);
    std::string clientFolder;
    // The first check receives clientFolder by name and the second is given the same variable, so
    // their order matters. It also puts the library's line last.
    checkProductValues(report, clientFolder);
    checkSessionLibrary(report, clientFolder);
    std::vector<std::string> found = lines(out);
    std::fclose(out);
    return found;
  }

  FakeMachine m_machine;
};

TEST_F(ProductCheck, RootPathNamingAFileIsAProblem) {
  m_machine.registry.setText(PRODUCT_KEY_PATH, ROOT_PATH_VALUE, "/usr/lib/telvio/quindle");
  std::vector<std::string> found = check();
  ASSERT_GE(found.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means that the line begins
  // with this text.
  EXPECT_EQ(found[0].rfind("ok       Product values: \"Client\" names /usr/lib/telvio/quindle", 0), 0u) << found[0];
  EXPECT_EQ(
      found[1].rfind("problem  Product values: \"RootPath\" names /usr/lib/telvio/quindle, which is not a folder", 0),
      0u)
      << found[1];
}

TEST_F(ProductCheck, RootPathNamingAFolderIsWell) {
  std::vector<std::string> found = check();
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[1], "ok       Product values: \"RootPath\" names the folder /usr/lib/telvio/.");
}

// What the probe of the session library found, as the check says it.
TEST_F(ProductCheck, SessionLibraryAsItWasFound) {
  // The probe's members are filled by position: path, loaded, marker found, load error, and the
  // reason for not loading it.
  const struct {
    const char* name;
    platform::LibraryProbe probe;
    const char* line;  // the start of the library's line
  } cases[] = {
      {"Stand-in",
       {"/usr/lib/telvio/libhollin.so", true, true, "", ""},
       "warning  Session library: /usr/lib/telvio/libhollin.so is Telvio's stand-in"},
      {"Real",
       {"/usr/lib/telvio/libhollin.so", true, false, "", ""},
       "ok       Session library: /usr/lib/telvio/libhollin.so can be loaded and is not the stand-in."},
      {"Unloadable",
       {"/usr/lib/telvio/libhollin.so", false, false, "wrong ELF class", ""},
       "problem  Session library: /usr/lib/telvio/libhollin.so cannot be loaded by a program of this build (wrong ELF "
       "class)"},
      {"OthersCanChangeIt",
       {"/home/ann/t/libhollin.so", false, false, "", "/home/ann/t belongs to user 1000, not root"},
       "problem  Session library: /home/ann/t/libhollin.so is not loaded to be looked at: /home/ann/t belongs to user "
       "1000, not root, so whoever that is could make it run anything"},
  };
  for (const auto& each : cases) {
    m_machine.libraries.library = each.probe;
    // The path is entered as an existing file too, so that the fake files agree with the probe's
    // answer.
    m_machine.files.kinds[each.probe.path] = PathKind::File;
    std::vector<std::string> found = check();
    ASSERT_FALSE(found.empty()) << each.name;
    EXPECT_EQ(found.back().rfind(each.line, 0), 0u) << each.name << ": " << found.back();
  }
}

}  // namespace
