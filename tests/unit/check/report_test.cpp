#include "check/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check/host_check.h"
#include "tests/unit/check/fake_machine.h"

namespace {

TEST(Printable, EscapesWhatCouldSteerATerminal) {
  const struct {
    std::string text;
    TextForm form;
    std::string shown;
  } cases[] = {
      {"/home/jos\xC3\xA9/a b.json", TextForm::Utf8, "/home/jos\xC3\xA9/a b.json"},
      {"a\nb\rc\td", TextForm::Utf8, "a\\x0ab\\x0dc\\x09d"},
      {"\x1b]0;title\x07", TextForm::Utf8, "\\x1b]0;title\\x07"},
      {std::string("a\0b", 3), TextForm::Utf8, "a\\x00b"},
      {"del\x7F", TextForm::Utf8, "del\\x7f"},
      // C1 controls as characters, and as the lone bytes a Latin-1 terminal obeys.
      {"\xC2\x9B"
       "31m",
       TextForm::Utf8, "\\xc2\\x9b31m"},
      {"\x9B"
       "31m",
       TextForm::Utf8, "\\x9b31m"},
      {"jos\xE9", TextForm::Utf8, "jos\\xe9"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", TextForm::Utf8, "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      // In a Windows code page every byte above 0x7F is a character.
      {"Jos\xE9\x80\n", TextForm::Ansi, "Jos\xE9\x80\\x0a"},
  };
  for (const auto& each : cases) EXPECT_EQ(printable(each.text, each.form), each.shown) << each.shown;
}

// A manifest anyone may have written cannot add a line of its own, or steer the terminal.
TEST(Report, ManifestHoldingControlCharactersStaysOneLinePerFinding) {
  FakeMachine linux(platform::HostSystem::Linux);
  const std::string manifest = "/etc/opt/chrome/native-messaging-hosts/com.morvane.telvio.quindle.json";
  linux.files.put(
      manifest, R"({"name": "com.morvane.telvio.quindle", "description": "x", "type": "stdio", "allowed_origins": [],)"
                R"( "path": "/x\nok       Chrome program: fine\u001b]0;owned\u0007\u009b31m"})");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Report report(out);
  checkBrowser(Browser::Chrome, report);
  report.finish();
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);

  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Registration, manifest, program, allowed extensions, summary.
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[2],
            "problem  Chrome program: \"path\" in " + manifest +
                " leads to /x\\x0aok       Chrome program: fine\\x1b]0;owned\\x07\\xc2\\x9b31m, which does not "
                "exist. Reinstall Telvio (dpkg -i telvio_<version>.deb, or apt install --reinstall telvio).");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace
