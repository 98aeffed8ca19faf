// Any bytes as JSON by each reader's rules: a fault stands inside the text, what is kept of a
// manifest is what was read, and the dialects differ only where their rules do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "product/json_reader.h"

namespace {

const json::Dialect RFC_8259 = {false, false, false, false, false, false, false, 0};

bool checkedRead(std::string_view bytes, const json::Dialect& dialect, json::Document& document, json::Fault& fault) {
  bool accepted = json::read(bytes, dialect, document, fault);
  if (!accepted) {
    // The place is one the text has: lines start at LFs, and a column is no further than the line.
    size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    FUZZ_CHECK(fault.line >= 1 && fault.line <= lines);
    FUZZ_CHECK(fault.column >= 1 && fault.column <= bytes.size() + 1);
    FUZZ_CHECK(!fault.reason.empty());
    FUZZ_CHECK(document.members.empty());
  }
  return accepted;
}

// Nothing a reader keeps is longer than the text it came from, and a name found is the last.
void checkKept(const json::Document& document, size_t size) {
  size_t total = document.text.size();
  for (const json::Member& member : document.members) {
    total += member.name.size() + member.text.size();
    for (const json::Text& item : member.strings) total += item.size();
    FUZZ_CHECK(member.strings.empty() || member.kind == json::Kind::Array);
    const std::string name = json::utf8(member.name);
    if (name.find('\0') == std::string::npos && json::equals(member.name, name.c_str())) {
      FUZZ_CHECK(document.member(name.c_str()) != nullptr);
    }
  }
  FUZZ_CHECK(total <= size);
}

bool faultIs(const json::Fault& fault, const char* part) { return fault.reason.find(part) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  json::Document rfc, firefox, chromium, message;
  json::Fault rfcFault, firefoxFault, chromiumFault, messageFault;
  const bool rfcReads = checkedRead(bytes, RFC_8259, rfc, rfcFault);
  const bool firefoxReads = checkedRead(bytes, json::FIREFOX, firefox, firefoxFault);
  const bool chromiumReads = checkedRead(bytes, json::CHROMIUM, chromium, chromiumFault);
  const bool messageReads = checkedRead(bytes, json::MESSAGE, message, messageFault);
  if (firefoxReads) checkKept(firefox, size);
  if (chromiumReads) checkKept(chromium, size);
  // Each reader allows RFC 8259, but Chromium's limits of depth and number.
  if (rfcReads) {
    FUZZ_CHECK(firefoxReads && messageReads);
    FUZZ_CHECK(chromiumReads || faultIs(chromiumFault, "nested more than") || faultIs(chromiumFault, "too large"));
    FUZZ_CHECK(firefox.members.size() == rfc.members.size() && firefox.kind == rfc.kind);
  }
  // What Firefox allows beyond it is a byte-order mark and lone surrogates, which a message reads
  // as U+FFFD; Chromium's extensions are its own.
  if (firefoxReads && !rfcReads)
    FUZZ_CHECK(faultIs(rfcFault, "byte-order mark") || faultIs(rfcFault, "lone surrogate"));
  if (chromiumReads && !rfcReads) {
    FUZZ_CHECK(faultIs(rfcFault, "byte-order mark") || faultIs(rfcFault, "comment") ||
               faultIs(rfcFault, "line break") || faultIs(rfcFault, "escape \\x"));
  }
  return 0;
}
