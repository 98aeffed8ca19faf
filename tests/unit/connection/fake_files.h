#pragma once
#include <map>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/files.h"

// Files by path, and the paths the program asked for. A narrow path is UTF-8, as every narrow
// text of the programs, and names the file whose wide path has the same characters.
class FakeFiles : public platform::Files {
 public:
  bool readSmallFile(const UTL_WChar* path, uint32_t limit, std::string& content) override {
    std::u16string name;
    for (; *path != 0; ++path) name += static_cast<char16_t>(*path);
    asked.push_back(name);
    auto file = files.find(name);
    if (file == files.end() || file->second.size() > limit) return false;
    content = file->second;
    return true;
  }
  bool readSmallFileNarrow(const char* path, uint32_t limit, std::string& content) override {
    const std::u16string name = utf16Of(path);
    return readSmallFile(std::basic_string<UTL_WChar>(name.begin(), name.end()).c_str(), limit, content);
  }
  platform::PathKind pathKind(const char* path) override {
    auto kind = kinds.find(path);
    return kind == kinds.end() ? platform::PathKind::Missing : kind->second;
  }
  std::string systemPathOf(const std::basic_string<UTL_WChar>& path) override {
    return base::utf8Of(path.data(), path.size());
  }

  // Holds `content` at `path` (UTF-8), a file to pathKind too.
  void put(const std::string& path, const std::string& content) {
    files[utf16Of(path)] = content;
    kinds[path] = platform::PathKind::File;
  }

  static std::u16string utf16Of(const std::string& narrow) {
    std::u16string wide;
    uint32_t codePoint = 0;
    for (size_t at = 0; at < narrow.size();) {
      base::decodeUtf8(narrow, at, codePoint);
      base::putUtf16(codePoint, [&](uint32_t unit) { wide += static_cast<char16_t>(unit); });
    }
    return wide;
  }

  std::map<std::u16string, std::string> files;
  std::map<std::string, platform::PathKind> kinds;
  std::vector<std::u16string> asked;
};

// A manifest as our packages write it.
inline std::string hostManifest(const std::string& name) {
  return "{\n  \"name\": \"" + name +
         "\",\n  \"description\": \"Telvio connection program\",\n  \"path\": \"Quindle.exe\",\n"
         "  \"type\": \"stdio\",\n  \"allowed_extensions\": [\"quindle-test@telvio.test\"]\n}\n";
}
