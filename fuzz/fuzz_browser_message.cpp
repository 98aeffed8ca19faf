// Any bytes as a browser's standard input, as the JSON text of its message, as a host manifest that
// Firefox reads, and as the wide command line that decides whether a browser started the program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "connection/browser_message.h"
#include "fuzz/fuzz_check.h"
#include "platform/files.h"
#include "product/browser_start.h"
#include "product/json_reader.h"

namespace {

// The bytes in reads of a varying size, as a pipe hands them over.
class FuzzInput : public platform::StandardInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  int32_t read(void* buffer, uint32_t size) override {
    FUZZ_CHECK(size > 0);
    if (m_position == m_size) return 0;
    size_t n = std::min<size_t>({size, m_size - m_position, 1 + (m_reads++ * 7) % 13});
    std::memcpy(buffer, m_data + m_position, n);
    m_position += n;
    return static_cast<int32_t>(n);
  }
  size_t consumed() const { return m_position; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
  size_t m_reads = 0;
};

bool isHigh(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whole UTF-16 without NUL: every surrogate in a pair.
void checkWellFormed(const UTL_WChar* text, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t unit = static_cast<uint16_t>(text[i]);
    FUZZ_CHECK(unit != 0);
    if (isHigh(unit)) {
      FUZZ_CHECK(i + 1 < units && isLow(static_cast<uint16_t>(text[i + 1])));
      ++i;
    } else {
      FUZZ_CHECK(!isLow(unit));
    }
  }
}

// The decoded text written again as a JSON string of \u escapes decodes to itself.
void checkRoundTrip(const UTL_WChar* text, uint32_t units) {
  std::string json = "\"";
  for (uint32_t i = 0; i < units; ++i) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<uint16_t>(text[i])));
    json += escape;
  }
  json += "\"";
  std::vector<UTL_WChar> again(json.size());
  uint32_t againUnits = 0;
  FUZZ_CHECK(decodeJsonString(json.data(), static_cast<uint32_t>(json.size()), again.data(), againUnits));
  FUZZ_CHECK(againUnits == units);
  FUZZ_CHECK(std::equal(text, text + units, again.begin()));
}

// Every file holds the same bytes, so that the command line and the manifest it names vary together.
class FuzzFiles : public platform::Files {
 public:
  FuzzFiles(const uint8_t* data, size_t size) : m_content(reinterpret_cast<const char*>(data), size) {}
  bool readSmallFile(const UTL_WChar*, uint32_t limit, std::string& content) override {
    ++reads;
    if (m_content.size() > limit) return false;
    content = m_content;
    return true;
  }
  bool readSmallFileNarrow(const char*, uint32_t limit, std::string& content) override {
    return readSmallFile(nullptr, limit, content);
  }
  platform::PathKind pathKind(const char*) override { return platform::PathKind::File; }
  std::string systemPathOf(const std::basic_string<UTL_WChar>& path) override {
    return base::utf8Of(path.data(), path.size());
  }
  int reads = 0;

 private:
  std::string m_content;
};

// Whether Firefox reads the bytes as a manifest of ours.
bool firefoxReadsOurs(const uint8_t* data, size_t size) {
  json::Document manifest;
  json::Fault fault;
  return json::read(std::string_view(reinterpret_cast<const char*>(data), size), json::FIREFOX, manifest, fault) &&
         namesOurHost(manifest);
}

// A browser's start gives an extension's origin first, or names a file that is a manifest of ours;
// nothing else is taken for one.
void checkBrowserStart(const uint8_t* data, size_t size) {
  std::vector<UTL_WChar> commandLine(size / 2 + 1, 0);
  std::memcpy(commandLine.data(), data, size / 2 * 2);
  FuzzFiles files(data, size);
  platform::ScopedFake<platform::Files> fake(files);
  if (!isBrowserStart(commandLine.data())) return;
  std::u16string text;
  for (size_t i = 0; commandLine[i] != 0; ++i) text += static_cast<char16_t>(commandLine[i]);
  const std::u16string first = text.substr(0, text.find_first_of(u" \t"));
  FUZZ_CHECK((first.size() == 52 && first.rfind(u"chrome-extension://", 0) == 0 && first.back() == u'/') ||
             (files.reads == 1 && firefoxReadsOurs(data, size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder gets exactly the room it is promised, so that a write past it is caught.
  std::vector<UTL_WChar> text(size);
  uint32_t units = 0;
  if (decodeJsonString(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), text.data(), units)) {
    FUZZ_CHECK(units + 2 <= size);
    checkWellFormed(text.data(), units);
    checkRoundTrip(text.data(), units);
  } else {
    FUZZ_CHECK(units == 0);
  }

  checkBrowserStart(data, size);

  FuzzInput input(data, size);
  WideBuffer commandLine = readBrowserCommandLine(input);
  if (commandLine) {
    uint32_t length = 0;
    std::memcpy(&length, data, sizeof length);
    FUZZ_CHECK(input.consumed() == 4 + static_cast<size_t>(length));
    checkWellFormed(commandLine.get(), wideLength(commandLine.get()));
  } else {
    FUZZ_CHECK(input.consumed() <= size);
  }
  return 0;
}
