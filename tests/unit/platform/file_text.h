#pragma once
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace telvio_test {

// The whole content of a file, byte for byte; nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces a file's content with `text`, byte for byte.
inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace telvio_test
