// A native client that only records how it was started: one record per start, appended to the
// file named by TELVIO_RECORDER_FILE. A record is the argument words after the program's name,
// each followed by a NUL byte, and then a record separator and a line feed.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each record goes to the end of the file in one step, so that the records of programs started
// together neither interleave nor overwrite one another.
#ifdef _WIN32
// The C run-time's append mode moves to the end and then writes, and so does Wine for a handle that
// may only append: two steps another recorder can come between (four processes appending 2,000
// records each that way kept 7,244 and 7,490 of them). Recorders take turns through a lock on one
// byte far behind the end, which no reader of the records meets (8,000 of 8,000).
bool appendRecord(const char* path, const std::string& record) {
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED turn = {};
  turn.Offset = MAXDWORD;
  turn.OffsetHigh = 0x7FFFFFFF;
  bool written = false;
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) {
    DWORD count = 0;
    written = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &count, nullptr) &&
              count == record.size();
    UnlockFileEx(file, 0, 1, 0, &turn);
  }
  CloseHandle(file);
  return written;
}
#else
// Opened for appending, each write goes to the end in one step.
bool appendRecord(const char* path, const std::string& record) {
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return false;
  const bool whole = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  return std::fclose(file) == 0 && whole;
}
#endif

}  // namespace

#ifdef _WIN32
// The words as UTF-8, as every narrow text of the programs: the narrow ones would come through the
// ANSI code page, which changes what it lacks. (It links with -municode.)
std::string wordOf(const wchar_t* word) {
  int size = WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, word, -1, &text[0], size, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

int wmain(int argc, wchar_t** argv) {
#else
std::string wordOf(const char* word) { return word; }

int main(int argc, char** argv) {
#endif
  const char* path = std::getenv("TELVIO_RECORDER_FILE");
  if (path == nullptr) return 2;
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record.append(wordOf(argv[i]));
    record.push_back('\0');
  }
  record.append("\x1e\n");
  return appendRecord(path, record) ? 0 : 3;
}
