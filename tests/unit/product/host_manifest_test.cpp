#include "product/host_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Text {
  std::u16string text;
  bool yes;
};

json::Text wide(const std::u16string& text) { return json::Text(text.begin(), text.end()); }

template <class Test>
void expectEach(const std::initializer_list<Text>& cases, Test test) {
  for (const Text& each : cases) {
    const json::Text text = wide(each.text);
    EXPECT_EQ(test(text.data(), text.data() + text.size()), each.yes)
        << std::string(each.text.begin(), each.text.end());
  }
}

TEST(HostManifest, ExtensionOriginIsTheSchemeThirtyTwoLettersAToPAndASlash) {
  expectEach({{u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", true},
              {u"chrome-extension://pppppppppppppppppppppppppppppppp/", true},
              {u"chrome-extension://abcdefghijklmnopabcdefghijklmnoq/", false},
              {u"chrome-extension://zbcdefghijklmnopabcdefghijklmnop/", false},
              {u"chrome-extension://Abcdefghijklmnopabcdefghijklmnop/", false},
              {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop", false},
              {u"chrome-extension://abcdefghijklmnopabcdefghijklmno/", false},
              {u"chrome-extension://abcdefghijklmnopabcdefghijklmnopa/", false},
              {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop//", false},
              {u"Chrome-Extension://abcdefghijklmnopabcdefghijklmnop/", false},
              {u"chrome-extension", false},
              {u"", false}},
             isExtensionOrigin);
}

TEST(HostManifest, AbsolutePathStartsAtARoot) {
  expectEach({{u"/usr/lib/telvio/quindle", true},
              {u"C:\\Program Files\\Telvio\\Quindle.exe", true},
              {u"c:/Telvio/Quindle.exe", true},
              {u"\\\\server\\share\\Quindle.exe", true},
              // Relative to a drive's current folder, or to the current drive's root.
              {u"C:f.json", false},
              {u"C:", false},
              {u"\\Telvio\\Quindle.exe", false},
              {u"Quindle.exe", false},
              {u"./quindle", false},
              {u"1:\\x", false},
              {u"", false}},
             isAbsolutePath);
}

TEST(HostManifest, AddOnIdIsANameAtADomainOrABracedGuid) {
  expectEach({{u"quindle-test@telvio.test", true},
              {u"@telvio.test", true},
              {u"{0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6c}", true},
              {u"{0F3C2A64-9B1E-4D7A-8C55-1E2D3F4A5B6C}", true},
              {u"quindle-test@", false},
              {u"quindle-test", false},
              {u"a@b@c", false},
              {u"a b@c", false},
              {u"{0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6}", false},
              {u"{0f3c2a64-9b1e-4d7a-8c55-1e2d3f4a5b6g}", false},
              {u"", false}},
             isAddOnId);
}

TEST(HostManifest, OursNamesOurHost) {
  const struct {
    const char* json;
    bool ours;
  } cases[] = {
      {R"({"name": "com.morvane.telvio.quindle"})", true},
      {R"({"n\u0061me": "com.morvane.telvio.quindle", "foo\u0000bar": 1})", true},
      {R"({"name": "com.other", "name": "com.morvane.telvio.quindle"})", true},
      {R"({"name": "com.morvane.telvio.quindle", "name": "com.other"})", false},
      {R"({"name": "COM.MORVANE.TELVIO.QUINDLE"})", false},
      {R"({"name": ["com.morvane.telvio.quindle"]})", false},
      {R"({"host": {"name": "com.morvane.telvio.quindle"}})", false},
      {R"(["com.morvane.telvio.quindle"])", false},
  };
  for (const auto& each : cases) {
    json::Document document;
    json::Fault fault;
    ASSERT_TRUE(json::read(each.json, json::FIREFOX, document, fault)) << each.json;
    EXPECT_EQ(namesOurHost(document), each.ours) << each.json;
  }
}

}  // namespace
