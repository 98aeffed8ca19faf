#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

// Files by path, and the paths the program asked for.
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
  std::map<std::u16string, std::string> files;
  std::vector<std::u16string> asked;
};

// A manifest as our packages write it.
inline std::string hostManifest(const std::string& name) {
  return "{\n  \"name\": \"" + name +
         "\",\n  \"description\": \"Telvio connection program\",\n  \"path\": \"Quindle.exe\",\n"
         "  \"type\": \"stdio\",\n  \"allowed_extensions\": [\"quindle-test@telvio.test\"]\n}\n";
}
