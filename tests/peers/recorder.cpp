// A native client that only records how it was started: one record per start, appended to the
// file named by TELVIO_RECORDER_FILE. A record is the argument words after the program's name,
// each followed by a NUL byte, and then a record separator and a line feed.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("TELVIO_RECORDER_FILE");
  if (path == nullptr) return 2;
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return 3;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record.append(argv[i]);
    record.push_back('\0');
  }
  record.append("\x1e\n");
  // One write, so that records of programs started together do not interleave.
  std::fwrite(record.data(), 1, record.size(), file);
  std::fclose(file);
  return 0;
}
