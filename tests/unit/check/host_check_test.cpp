#include "check/host_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "tests/unit/check/fake_machine.h"

namespace {

using platform::PathKind;
using platform::RegistryRoot;
using platform::RegistryView;

const std::string CHROME = "SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\com.morvane.telvio.quindle";
const std::string CHROMIUM = "SOFTWARE\\Chromium\\NativeMessagingHosts\\com.morvane.telvio.quindle";
const std::string MOZILLA = "SOFTWARE\\Mozilla\\NativeMessagingHosts\\com.morvane.telvio.quindle";
const std::string ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

std::string manifest(const std::string& path, const std::string& allowedMember, const std::string& allowed) {
  return "{\"name\": \"com.morvane.telvio.quindle\", \"description\": \"Telvio\", \"type\": \"stdio\", \"path\": \"" +
         path + "\", \"" + allowedMember + "\": [" + allowed + "]}";
}

struct Machine {
  const char* name;
  Browser browser;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> files;  // each also a file to pathKind
  std::vector<std::string> findings;         // "<finding> <subject>", in order
  std::string words;                         // in the last line
};
void PrintTo(const Machine& value, std::ostream* out) { *out << value.name; }

class BrowserCheckOnWindows : public ::testing::TestWithParam<Machine> {};

TEST_P(BrowserCheckOnWindows, FollowsTheFirstRegistrationFound) {
  FakeMachine windows(platform::HostSystem::Windows);
  windows.registry.browserKeys = GetParam().keys;
  for (const auto& file : GetParam().files) windows.files.put(file.first, file.second);

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Report report(out);
  checkBrowser(GetParam().browser, report);
  std::rewind(out);
  std::vector<std::string> findings;
  std::string line, last;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    // "<finding> <browser> <link>: text"
    size_t colon = line.find(": ");
    std::string head = line.substr(0, colon);
    findings.push_back(head.substr(0, head.find(' ')) + " " + head.substr(head.find_first_not_of(' ', head.find(' '))));
    last = line;
    line.clear();
  }
  std::fclose(out);
  EXPECT_EQ(findings, GetParam().findings);
  EXPECT_NE(last.find(GetParam().words), std::string::npos) << last;
}

const std::vector<std::string> ALL_OK_CHROME = {"ok Chrome host registration", "ok Chrome manifest",
                                                "ok Chrome program", "ok Chrome allowed extensions"};

// A registration whose path no program can read as text is that, not a missing registration: the
// browser stops at it all the same.
TEST(BrowserCheckOnWindowsValue, ThatIsNoTextIsNamedAsSuch) {
  FakeMachine windows(platform::HostSystem::Windows);
  windows.registry.browserKeyErrors["HKCU32:" + CHROME] =
      static_cast<int32_t>(platform::ERROR_CODE_NO_UNICODE_TRANSLATION);
  windows.registry.browserKeys["HKLM32:" + CHROME] = "C:\\T\\m.json";
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Report report(out);
  checkBrowser(Browser::Chrome, report);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_NE(text.find("problem  Chrome host registration: HKEY_CURRENT_USER"), std::string::npos) << text;
  EXPECT_NE(text.find("holds a lone surrogate"), std::string::npos) << text;
  EXPECT_EQ(text.find("C:\\T\\m.json"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, BrowserCheckOnWindows,
    ::testing::Values(
        // The program's path is the manifest's folder's when it is relative.
        Machine{"MachineWide32BitView",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                ALL_OK_CHROME,
                "1 allowed: " + ORIGIN},
        Machine{"Only64BitView",
                Browser::Chrome,
                {{"HKLM64:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("C:\\\\T\\\\Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                ALL_OK_CHROME,
                "1 allowed"},
        // The user's registration comes first, and the browser stops at it even when it is broken.
        Machine{"UserRegistrationShadowsTheMachines",
                Browser::Chrome,
                {{"HKCU64:" + CHROME, "C:\\U\\m.json"}, {"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Chrome host registration", "problem Chrome manifest"},
                "C:\\U\\m.json does not exist"},
        Machine{"ChromiumReadsItsOwnKeyBeforeChromes",
                Browser::Chromium,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}, {"HKLM32:" + CHROMIUM, "C:\\C\\m.json"}},
                {{"C:\\C\\m.json", "not json"}, {"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "")}},
                {"ok Chromium host registration", "problem Chromium manifest"},
                "C:\\C\\m.json is not JSON as Chromium reads it (line 1, column 1: 'n' where a value should stand)"},
        Machine{"EmptyDefaultValue",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, ""}},
                {},
                {"problem Chrome host registration"},
                "default value is empty"},
        Machine{"NoRegistration",
                Browser::Chrome,
                {{"HKLM32:" + CHROMIUM, "C:\\T\\m.json"}},
                {},
                {"problem Chrome host registration"},
                "HKEY_LOCAL_MACHINE\\" + CHROME + " (64-bit view)"},
        Machine{
            "OriginWithoutItsSlash",
            Browser::Edge,
            {{"HKCU32:SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\com.morvane.telvio.quindle", "C:\\T\\m.json"}},
            {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins",
                                        "\"" + ORIGIN + "\", \"" + ORIGIN.substr(0, ORIGIN.size() - 1) + "\"")},
             {"C:\\T\\Quindle.exe", ""}},
            {"ok Edge host registration", "ok Edge manifest", "ok Edge program", "problem Edge allowed extensions"},
            "is not an extension origin"},
        // The browser refuses a list that holds anything but texts, a number among them too.
        Machine{"NumberAmongTheOrigins",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\", 5")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Chrome host registration", "ok Chrome manifest", "ok Chrome program",
                 "problem Chrome allowed extensions"},
                "list of texts"},
        Machine{"NumberFirstAmongTheOrigins",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "-1.5e3, \"" + ORIGIN + "\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Chrome host registration", "ok Chrome manifest", "ok Chrome program",
                 "problem Chrome allowed extensions"},
                "list of texts"},
        Machine{"NumberAmongTheAddOns",
                Browser::Firefox,
                {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
                {{"C:\\T\\f.json", manifest("Quindle.exe", "allowed_extensions", "\"a@b\", 0")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
                 "problem Firefox allowed extensions"},
                "list of texts"},
        // A user's registration in a folder beyond ASCII is followed as it is written.
        Machine{
            "UserRegistrationBeyondAscii",
            Browser::Chrome,
            {{"HKCU32:" + CHROME, "C:\\users\\\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9\\AppData\\Local\\Telvio\\host.json"}},
            {{"C:\\users\\\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9\\AppData\\Local\\Telvio\\host.json",
              manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")},
             {"C:\\users\\\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9\\AppData\\Local\\Telvio\\Quindle.exe", ""}},
            ALL_OK_CHROME,
            "1 allowed"},
        Machine{"ProgramMissing",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")}},
                {"ok Chrome host registration", "ok Chrome manifest", "problem Chrome program",
                 "ok Chrome allowed extensions"},
                "1 allowed"},
        Machine{"NotOurHost",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", "{\"name\": \"com.other\", \"type\": \"stdio\"}"}},
                {"ok Chrome host registration", "problem Chrome manifest"},
                "does not have \"name\": \"com.morvane.telvio.quindle\""},
        Machine{
            "FirefoxWithTheFullPath",
            Browser::Firefox,
            {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
            {{"C:\\T\\f.json", manifest("Quindle.exe", "allowed_extensions", "\"a@b\"")}, {"C:\\T\\Quindle.exe", ""}},
            {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
             "ok Firefox allowed extensions", "ok Firefox start"},
            "recognises Firefox's start"},
        // Firefox hands the program the path as the registry gives it; a relative one is not taken
        // for a browser's start.
        Machine{"FirefoxWithARelativePath",
                Browser::Firefox,
                {{"HKCU32:" + MOZILLA, "f.json"}},
                {{"f.json", manifest("C:\\\\T\\\\Quindle.exe", "allowed_extensions", "\"a@b\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
                 "ok Firefox allowed extensions", "problem Firefox start"},
                "would not recognise"},
        // Each browser reads the manifest with its own JSON reader, and every member counts.
        Machine{"CommentChromeReads",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", "// ours\n" + manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                ALL_OK_CHROME,
                "1 allowed"},
        Machine{"CommentFirefoxDoesNotRead",
                Browser::Firefox,
                {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
                {{"C:\\T\\f.json", "// ours\n" + manifest("Quindle.exe", "allowed_extensions", "\"a@b\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "problem Firefox manifest"},
                "C:\\T\\f.json is not JSON as Firefox reads it (line 1, column 1: a comment or '/', which JSON does "
                "not have): Firefox ignores it."},
        Machine{
            "JunkInAMemberNobodyReads",
            Browser::Edge,
            {{"HKLM32:SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\com.morvane.telvio.quindle", "C:\\T\\m.json"}},
            {{"C:\\T\\m.json",
              "{\"junk\": tru," + manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"").substr(1)},
             {"C:\\T\\Quindle.exe", ""}},
            {"ok Edge host registration", "problem Edge manifest"},
            "is not JSON as Edge reads it (line 1, column 10: 't' where a value should stand)"},
        Machine{"TrailingCommaInTheAllowedList",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\",")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Chrome host registration", "problem Chrome manifest"},
                "a comma before a closing bracket"},
        Machine{"ExtensionIdWithALetterBeyondP",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", manifest("Quindle.exe", "allowed_origins",
                                            "\"chrome-extension://abcdefghijklmnopabcdefghijklmnoq/\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Chrome host registration", "ok Chrome manifest", "ok Chrome program",
                 "problem Chrome allowed extensions"},
                "is not an extension origin"},
        // A member name holding U+0000 is JSON to every browser; Firefox refuses any member it does not
        // know, Chrome reads past it. Text holding U+0000 is well with Firefox too.
        Machine{"MemberNameWithANulChromeReads",
                Browser::Chrome,
                {{"HKLM32:" + CHROME, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", "{\"foo\\u0000bar\": 42," +
                                       manifest("Quindle.exe", "allowed_origins", "\"" + ORIGIN + "\"").substr(1)},
                 {"C:\\T\\Quindle.exe", ""}},
                ALL_OK_CHROME,
                "1 allowed"},
        Machine{"MemberNameWithANulFirefoxDoesNotKnow",
                Browser::Firefox,
                {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
                {{"C:\\T\\f.json",
                  "{\"foo\\u0000bar\": 42," + manifest("Quindle.exe", "allowed_extensions", "\"a@b\"").substr(1)},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "problem Firefox manifest"},
                "holds the member \"foo\\x00bar\", which Firefox does not know"},
        Machine{"FirefoxWithANulInTheDescription",
                Browser::Firefox,
                {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
                {{"C:\\T\\f.json", "{\"description\": \"Tel\\u0000vio\"," +
                                       manifest("Quindle.exe", "allowed_extensions", "\"a@b\"").substr(1)},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
                 "ok Firefox allowed extensions", "ok Firefox start"},
                "recognises Firefox's start"},
        Machine{"NoDescription",
                Browser::Chromium,
                {{"HKLM32:" + CHROMIUM, "C:\\T\\m.json"}},
                {{"C:\\T\\m.json", "{\"name\": \"com.morvane.telvio.quindle\", \"type\": \"stdio\"}"}},
                {"ok Chromium host registration", "problem Chromium manifest"},
                "has no \"description\" text, without which Chromium ignores it"},
        // The program gets the path quoted, as one word.
        Machine{
            "FirefoxManifestPathWithBlanks",
            Browser::Firefox,
            {{"HKLM32:" + MOZILLA, "C:\\Program Files\\Morvane\\Telvio\\f.json"}},
            {{"C:\\Program Files\\Morvane\\Telvio\\f.json", manifest("Quindle.exe", "allowed_extensions", "\"a@b\"")},
             {"C:\\Program Files\\Morvane\\Telvio\\Quindle.exe", ""}},
            {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
             "ok Firefox allowed extensions", "ok Firefox start"},
            "recognises Firefox's start"},
        // Relative to the drive's current folder: no full path.
        Machine{"FirefoxWithADriveRelativePath",
                Browser::Firefox,
                {{"HKCU32:" + MOZILLA, "C:f.json"}},
                {{"C:f.json", manifest("C:\\\\T\\\\Quindle.exe", "allowed_extensions", "\"a@b\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
                 "ok Firefox allowed extensions", "problem Firefox start"},
                "would not recognise"},
        Machine{"FirefoxIdOfNeitherForm",
                Browser::Firefox,
                {{"HKLM32:" + MOZILLA, "C:\\T\\f.json"}},
                {{"C:\\T\\f.json", manifest("Quindle.exe", "allowed_extensions", "\"a@b\", \"{not-a-guid}\"")},
                 {"C:\\T\\Quindle.exe", ""}},
                {"ok Firefox host registration", "ok Firefox manifest", "ok Firefox program",
                 "problem Firefox allowed extensions"},
                "\"{not-a-guid}\", which is not an add-on id"}),
    [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

}  // namespace
