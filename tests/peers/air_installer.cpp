// An AIR runtime installer for tests. It records how it was started, waits a moment so that a
// launcher that does not wait for it would be caught out, and then "installs" the desktop client:
// copies TELVIO_INSTALL_SOURCE to TELVIO_INSTALL_TARGET and names the copy in "PortalClient".
//
// TELVIO_INSTALLER_RECORD names the file to which it appends one record in the recorder's form
// (words each followed by a NUL byte, then a record separator and a line feed): first its
// parameter text as one word, then its argument words. TELVIO_INSTALL_DELAY_MS sets the wait.
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/command_words.h"
#include "platform/registry.h"

namespace {

// The text after the program's own path, as the installer was given it.
std::string parameterText(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  const char* line = GetCommandLineA();
  bool quoted = false;
  while (*line != '\0' && (quoted || (*line != ' ' && *line != '\t'))) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
#else
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    base::appendCommandWord(text, argv[i]);
  }
  return text;
#endif
}

bool install(const char* source, const char* target) {
  std::error_code error;
  std::filesystem::path to(target);
  if (to.has_parent_path()) std::filesystem::create_directories(to.parent_path(), error);
  if (!std::filesystem::copy_file(source, to, std::filesystem::copy_options::overwrite_existing, error)) return false;

  platform::Registry& registry = platform::registry();
  platform::Registry::Key key = nullptr;
  bool created = false;
  if (registry.createKey(platform::RegistryRoot::LocalMachine, "SOFTWARE\\Morvane\\Telvio", key, created) != 0) {
    return false;
  }
  std::string value(target);
  int32_t status = registry.setValue(key, "PortalClient", platform::REGISTRY_SZ, value.c_str(),
                                     static_cast<uint32_t>(value.size() + 1));
  registry.closeKey(key);
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("TELVIO_INSTALLER_RECORD")) {
    std::string record = parameterText(argc, argv);
    record.push_back('\0');
    for (int i = 1; i < argc; ++i) {
      record.append(argv[i]);
      record.push_back('\0');
    }
    record.append("\x1e\n");
    if (std::FILE* file = std::fopen(path, "ab")) {
      std::fwrite(record.data(), 1, record.size(), file);
      std::fclose(file);
    }
  }
  if (const char* delay = std::getenv("TELVIO_INSTALL_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  const char* source = std::getenv("TELVIO_INSTALL_SOURCE");
  const char* target = std::getenv("TELVIO_INSTALL_TARGET");
  if (source == nullptr || target == nullptr) return 0;
  return install(source, target) ? 0 : 1;
}
