#pragma once
#include <map>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "platform/files.h"

// Files by path, and the paths the program asked for. A narrow path names the file whose wide
// path has the same ASCII characters.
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
    std::basic_string<UTL_WChar> wide;
    for (; *path != 0; ++path) wide += static_cast<UTL_WChar>(static_cast<unsigned char>(*path));
    return readSmallFile(wide.c_str(), limit, content);
  }
  platform::PathKind pathKind(const char* path) override {
    auto kind = kinds.find(path);
    return kind == kinds.end() ? platform::PathKind::Missing : kind->second;
  }
  std::string systemPathOf(const std::basic_string<UTL_WChar>& path) override {
    return base::utf8Of(path.data(), path.size());
  }

  // Holds `content` at `path` (ASCII), a file to pathKind too.
  void put(const std::string& path, const std::string& content) {
    files[std::u16string(path.begin(), path.end())] = content;
    kinds[path] = platform::PathKind::File;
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
