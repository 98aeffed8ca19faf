#include "launcher/credential_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `text` with every "{M}" standing for the mask.
std::string withMask(std::string text) {
  for (size_t at = text.find("{M}"); at != std::string::npos; at = text.find("{M}", at)) {
    text.replace(at, 3, CREDENTIAL_MASK);
  }
  return text;
}

struct MaskCase {
  const char* given;
  const char* shown;
};

TEST(CredentialMaskTest, CommandLineShowsEverySecretValueMaskedAndTheRestAsBuilt) {
  const MaskCase cases[] = {
      {"", ""},
      {" -h srv1 -p secret -c", " -h srv1 -p {M} -c"},
      // Every name the option set reads as one of the secret options, in any letter case.
      {" -P secret", " -P {M}"},
      {" -password secret", " -password {M}"},
      {" -PASSWORD secret", " -PASSWORD {M}"},
      {" --password secret", " --password {M}"},
      {" -Xpassword secret", " -Xpassword {M}"},
      {" -Xp secret", " -Xp {M}"},
      {" -pec abc123", " -pec {M}"},
      {" -PEC abc123", " -PEC {M}"},
      {" -credentials tok", " -credentials {M}"},
      {" --Credentials tok", " --Credentials {M}"},
      {" -p a -pec b -credentials c -u bob", " -p {M} -pec {M} -credentials {M} -u bob"},
      {"\t-p\tsecret\r\n-u bob", "\t-p\t{M}\r\n-u bob"},
      // A quoted value goes whole, quotes included; the mask does not tell the value's length.
      {" -u \"john doe\" -p \"my secret words\" -c", " -u \"john doe\" -p {M} -c"},
      {" -p \"\" -c", " -p {M} -c"},
      // The value is the next word, whatever it looks like.
      {" -p -secret -c", " -p {M} -c"},
      {" -p -u bob", " -p {M} bob"},
      // A quote the parser cannot pair takes the rest of the line into the value.
      {" -p \"abc def -u bob", " -p {M}"},
      {" -p \"ab\"cd -u bob", " -p {M}"},
      {" -p \"abc -pec def", " -p {M}"},
      // Names that only look similar are other options, or none.
      {" -pa calc -passwordx x -hp 8080 -pecx y -credential z",
       " -pa calc -passwordx x -hp 8080 -pecx y -credential z"},
      {" -u p secret", " -u p secret"},
      {" -h srv -p", " -h srv -p"},
      // A word that is another option's value is no option name, but the word after it may be.
      {" -u -p -p secret", " -u -p -p {M}"},
      {" -h srv1 -a -p  -u bob -p secret", " -h srv1 -a -p  -u bob -p {M}"},
      {" -c -p secret", " -c -p {M}"},
      // The quoted program path in front is shown as it stands.
      {"\"C:\\Program Files\\x -p\\Quindle.exe\" -h a -p s", "\"C:\\Program Files\\x -p\\Quindle.exe\" -h a -p {M}"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(maskCommandLine(c.given), withMask(c.shown)) << "given: " << c.given;
  }
}

TEST(CredentialMaskTest, QueryMessageShowsEverySecretPairMaskedAndTheRestAsReceived) {
  const MaskCase cases[] = {
      {"<launch>anything?host=srv1&password=secret</launch>", "<launch>anything?host=srv1&password={M}</launch>"},
      {"<launch>?P=secret&host=a</launch>", "<launch>?P={M}&host=a</launch>"},
      {"<launch>?PASSWORD=x&p=y</launch>", "<launch>?PASSWORD={M}&p={M}</launch>"},
      {"<launch>?pec=abc&credentials=xyz&u=bob</launch>", "<launch>?pec={M}&credentials={M}&u=bob</launch>"},
      {"<launch>?u=bob&Pec=a=b</launch>", "<launch>?u=bob&Pec={M}</launch>"},
      // A quoted value with "&" inside goes whole.
      {"<launch>?password=\"a&b c\"&host=h</launch>", "<launch>?password={M}&host=h</launch>"},
      {"<launch>?host=\"a&b\"&p=\"x&y\"&user=u</launch>", "<launch>?host=\"a&b\"&p={M}&user=u</launch>"},
      // Only the query is looked at: before the first "?" and after the closing tag, nothing.
      {"<launch>p=1&password=2?host=a&p=3</launch>", "<launch>p=1&password=2?host=a&p={M}</launch>"},
      {"<launch>?p=a</launch>?p=b", "<launch>?p={M}</launch>?p=b"},
      // Without a "?" the query starts with the message, whose first key names nothing.
      {"<launch>password=x&p=y</launch>", "<launch>password=x&p={M}</launch>"},
      // Keys that name other options or none, and pairs without "=".
      {"<launch>?pa=x&passwordx=y&hp=1&-p=z&password&host=h</launch>",
       "<launch>?pa=x&passwordx=y&hp=1&-p=z&password&host=h</launch>"},
      {"<connect>hello</connect>", "<connect>hello</connect>"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(maskQueryMessage(c.given), withMask(c.shown)) << "given: " << c.given;
  }
}

}  // namespace
