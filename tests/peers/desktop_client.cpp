// A desktop client for tests. It finds the port after "-socketport" on its command line, connects
// to the launcher there, sends the messages of a script, checks that each comes back unchanged,
// and ends the connection.
//
// TELVIO_DESKTOP_RECORD names a file to which it appends what it saw, one line each:
//   "started:" and its command line as it got it
//   "connected" or "not connected"
//   "echo ok" or "echo wrong" for each message sent
//   "end: closed" (orderly end, the launcher closed its side too), "end: reset", "end: not closed"
// TELVIO_DESKTOP_SCRIPT names the script, one step a line:
//   send TEXT          TEXT with \n \r \t \0 \\ and \xHH escapes, sent in one piece
//   garbage N SEED     N pseudo-random bytes (N at most 512)
//   reset              aborts the connection instead of ending it in order
//   hold N MS          opens N more connections to the port, records "held N" (or how many it
//                      could), keeps them open for MS milliseconds, then closes them
// With TELVIO_DESKTOP_FAMILY=ipv6 it connects from an IPv6 socket, to ::ffff:127.0.0.1.
// Without a script it connects and ends at once. The exit code is 0 when every step went as it
// should.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/command_words.h"

namespace {

const int WAIT_MS = 20000;

#ifdef _WIN32
using Socket = SOCKET;
const Socket NO_SOCKET = INVALID_SOCKET;
void closeSocket(Socket socket) { closesocket(socket); }
#else
using Socket = int;
const Socket NO_SOCKET = -1;
void closeSocket(Socket socket) { close(socket); }
#endif

class Record {
 public:
  Record() {
    const char* path = std::getenv("TELVIO_DESKTOP_RECORD");
    if (path != nullptr) m_file = std::fopen(path, "ab");
  }
  ~Record() {
    if (m_file != nullptr) std::fclose(m_file);
  }
  void line(const std::string& text) {
    if (m_file == nullptr) return;
    std::fprintf(m_file, "%s\n", text.c_str());
    std::fflush(m_file);
  }

 private:
  std::FILE* m_file = nullptr;
};

// The command line as the program got it, and its words. Windows hands over the text the
// launcher gave, which need not begin with the program's path; elsewhere the words come split
// and are joined back the way the launcher writes them.
void commandLine(int argc, char** argv, std::string& text, std::vector<std::string>& words) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  text = GetCommandLineA();
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
#else
  for (int i = 1; i < argc; ++i) {
    words.push_back(argv[i]);
    text += ' ';
    base::appendCommandWord(text, argv[i]);
  }
#endif
}

std::string unescape(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case '0':
        bytes += '\0';
        break;
      case 'x':
        bytes += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
        break;
      default:
        bytes += c;
        break;
    }
  }
  return bytes;
}

std::string garbage(size_t count, unsigned seed) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes += static_cast<char>(seed >> 16);
  }
  return bytes;
}

bool readable(Socket socket, int timeoutMs) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &timeout) > 0;
#else
  pollfd entry = {socket, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) > 0;
#endif
}

bool fromIpv6() {
  const char* family = std::getenv("TELVIO_DESKTOP_FAMILY");
  return family != nullptr && std::strcmp(family, "ipv6") == 0;
}

// One attempt to connect to the loopback address at `port`.
Socket connectOnce(int port) {
  sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t size = 0;
  Socket socket = NO_SOCKET;
  if (fromIpv6()) {
    sockaddr_in6& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(static_cast<unsigned short>(port));
    const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    std::memcpy(&ipv6.sin6_addr, mapped, sizeof mapped);
    size = sizeof ipv6;
    socket = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    int both = 0;  // Windows makes an IPv6 socket IPv6 only unless told otherwise
    if (socket != NO_SOCKET)
      setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&both), sizeof both);
  } else {
    sockaddr_in& ipv4 = reinterpret_cast<sockaddr_in&>(address);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<unsigned short>(port));
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof ipv4;
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  if (socket != NO_SOCKET && connect(socket, reinterpret_cast<const sockaddr*>(&address), size) == 0) return socket;
  if (socket != NO_SOCKET) closeSocket(socket);
  return NO_SOCKET;
}

// Connects, trying again while the launcher has bound its port but does not listen yet.
Socket connectTo(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  for (;;) {
    Socket socket = connectOnce(port);
    if (socket != NO_SOCKET) return socket;
    if (std::chrono::steady_clock::now() >= deadline) return NO_SOCKET;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Opens `count` more connections to the port and holds them for `ms` milliseconds.
void holdConnections(Record& record, int port, size_t count, int ms) {
#ifndef _WIN32
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < count + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, count + 64);
    setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
  std::vector<Socket> held;
  for (size_t i = 0; i < count; ++i) {
    Socket socket = connectOnce(port);
    if (socket == NO_SOCKET) break;
    held.push_back(socket);
  }
  record.line("held " + std::to_string(held.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  for (Socket socket : held) closeSocket(socket);
}

bool sendAll(Socket socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int sent = static_cast<int>(::send(socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0));
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

// What comes back within the time, up to `count` bytes.
std::string receive(Socket socket, size_t count) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (received.size() < count) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !readable(socket, left)) break;
    char buffer[1024];
    int n =
        static_cast<int>(::recv(socket, buffer, static_cast<int>(std::min(sizeof buffer, count - received.size())), 0));
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

int run(int argc, char** argv) {
  Record record;
  std::string text;
  std::vector<std::string> words;
  commandLine(argc, argv, text, words);
  record.line("started:" + text);

  int port = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "-socketport") port = std::atoi(words[i + 1].c_str());
  }
  Socket socket = port > 0 ? connectTo(port) : NO_SOCKET;
  if (socket == NO_SOCKET) {
    record.line("not connected");
    return 1;
  }
  record.line("connected");

  bool allGood = true;
  const char* scriptPath = std::getenv("TELVIO_DESKTOP_SCRIPT");
  std::ifstream script(scriptPath != nullptr ? scriptPath : "");
  for (std::string step; std::getline(script, step);) {
    if (step == "reset") {
      linger abort = {1, 0};
      setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
      closeSocket(socket);
      record.line("end: reset");
      return allGood ? 0 : 1;
    }
    if (step.rfind("hold ", 0) == 0) {
      std::istringstream in(step.substr(5));
      size_t count = 0;
      int ms = 0;
      in >> count >> ms;
      holdConnections(record, port, count, ms);
      continue;
    }
    std::string bytes;
    if (step.rfind("send ", 0) == 0) {
      bytes = unescape(step.substr(5));
    } else if (step.rfind("garbage ", 0) == 0) {
      std::istringstream in(step.substr(8));
      size_t count = 0;
      unsigned seed = 0;
      in >> count >> seed;
      bytes = garbage(count, seed);
    } else {
      continue;
    }
    bool echoed = sendAll(socket, bytes) && receive(socket, bytes.size()) == bytes;
    record.line(echoed ? "echo ok" : "echo wrong");
    allGood = allGood && echoed;
  }

  // An orderly end: the launcher answers it by ending its side.
#ifdef _WIN32
  shutdown(socket, SD_SEND);
#else
  shutdown(socket, SHUT_WR);
#endif
  char byte;
  bool closed = readable(socket, WAIT_MS) && ::recv(socket, &byte, 1, 0) == 0;
  closeSocket(socket);
  record.line(closed ? "end: closed" : "end: not closed");
  return allGood && closed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
#endif
  int result = run(argc, argv);
#ifdef _WIN32
  WSACleanup();
#endif
  return result;
}
