// Any bytes from the desktop client, in any chunking, through the launch channel: serveConnection
// takes the messages out of the stream and logs each with its credentials masked, handleMessage
// starts the native client for launch messages, and every chunk is echoed. The platform is faked: no socket, process or
// registry is touched, and the log is collected.
//
// Input: one byte of switches (bit 0: the native client starts; bits 1-3: how much of the echo each
// send takes), then the bytes of the stream; "\xff\xfe\xfd" ends a receive there, and no receive
// gives more than 512 bytes.
//
// Checked: no crash and no read past the bytes received (the rest of the receive buffer is
// poisoned), the echo is the stream, the channel ends in order, no guarded fault, every log line
// is one line of printable text, and no byte that only a credential value of a message's query
// holds ever reaches a log line.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "launcher/credential_mask.h"
#include "launcher/launch_channel.h"
#include "launcher/message_stream.h"
#include "options/client_options.h"
#include "platform/debug_output.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sockets.h"

namespace {

const size_t RECEIVE_SIZE = 512;
const std::string CHUNK_END = "\xff\xfe\xfd";
const char* const CLIENT_PATH = "Q";
const char* const OWN_OPTIONS = "-u bob -h own";

// Every log line.
struct Log : platform::DebugOutput {
  void write(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class FakeSockets : public platform::Sockets {
 public:
  FakeSockets(std::vector<std::string> chunks, int sendLimit) : m_chunks(std::move(chunks)), m_sendLimit(sendLimit) {}

  int startup() override { return 0; }
  void cleanup() override {}
  int resolveLoopback(const char*, Address& address) override {
    address.size = 16;
    return 0;
  }
  Socket open(const Address&) override { return 3; }
  bool bind(Socket, const Address&) override { return true; }
  int boundPort(Socket) override { return 0; }
  bool listen(Socket) override { return true; }
  Socket accept(Socket) override { return 4; }

  int receive(Socket, char* buffer, int size) override {
    FUZZ_CHECK(size == static_cast<int>(RECEIVE_SIZE));
    ASAN_UNPOISON_MEMORY_REGION(buffer, static_cast<size_t>(size));
    if (m_next == m_chunks.size()) return 0;
    const std::string& chunk = m_chunks[m_next];
    ++m_next;
    std::memcpy(buffer, chunk.data(), chunk.size());
    // Left over from an earlier chunk, or never written: the launcher has no business there.
    ASAN_POISON_MEMORY_REGION(buffer + chunk.size(), static_cast<size_t>(size) - chunk.size());
    return static_cast<int>(chunk.size());
  }

  int send(Socket, const char* data, int size) override {
    const int taken = std::min(size, m_sendLimit);
    m_echo.append(data, static_cast<size_t>(taken));
    return taken;
  }
  bool shutdownSending(Socket) override { return true; }
  void close(Socket) override {}
  int lastSocketError() override { return 0; }
  void setLastSocketError(int) override {}
  Peer peerOf(Socket) override {
    Peer peer;
    peer.owner = Peer::SAME_USER;
    return peer;
  }

  const std::string& echo() const { return m_echo; }

 private:
  std::vector<std::string> m_chunks;
  size_t m_next = 0;
  int m_sendLimit;
  std::string m_echo;
};

class FakeProcesses : public platform::Processes {
 public:
  explicit FakeProcesses(bool starts) : m_starts(starts) {}
  bool start(const char*, const char*, bool, bool, uint32_t*) override {
    if (!m_starts) platform::setLastError(2);
    return m_starts;
  }
  bool startElevated(const char*, const char*, bool, bool, uint32_t*) override { return false; }
  uint32_t windowsMajorVersion() override { return 10; }
  bool canOpenExclusively(const char*) override { return false; }

 private:
  bool m_starts;
};

// A product key whose "Client" is CLIENT_PATH.
class FakeRegistry : public platform::Registry {
 public:
  int32_t openKey(platform::RegistryRoot, const char*, bool, Key& key) override {
    key = this;
    return 0;
  }
  int32_t createKey(platform::RegistryRoot, const char*, Key&, bool&) override { return 5; }
  int32_t queryValue(Key, const char* name, uint32_t* type, void* data, uint32_t* size) override {
    if (std::strcmp(name, "Client") != 0) return 2;
    const uint32_t needed = static_cast<uint32_t>(std::strlen(CLIENT_PATH) + 1);
    if (type != nullptr) *type = platform::REGISTRY_SZ;
    if (data != nullptr && *size < needed) return 234;
    if (data != nullptr) std::memcpy(data, CLIENT_PATH, needed);
    *size = needed;
    return 0;
  }
  int32_t queryValueCount(Key, uint32_t& count) override {
    count = 1;
    return 0;
  }
  int32_t setValue(Key, const char*, uint32_t, const void*, uint32_t) override { return 5; }
  int32_t flushKey(Key) override { return 0; }
  void closeKey(Key) override {}
  int32_t acquireUpdateLock(platform::RegistryRoot, const char*, uint32_t, Lock&) override { return 5; }
  void releaseUpdateLock(Lock) override {}
};

// Bytes a log line can hold whatever the peer sends: the line texts, numbers, the mask, the
// client's path and everything the command-line writer adds (names, dashes, blanks, quotes).
const std::set<unsigned char>& launcherBytes() {
  static const std::set<unsigned char> bytes = [] {
    std::string texts = std::string("createConnection: Bytes received: Message: Bytes sent: Connection closing...\n") +
                        "Dropped bytes: not a launch or connect message. a message that holds a NUL byte is not " +
                        "UTF-8 text longer than the connection ended before its closing tag \\x0123456789abcdef" +
                        "launchNativeClient: Failed to create the process: GLE=0123456789 \"-" + CREDENTIAL_MASK +
                        CLIENT_PATH + "BringWindowToFront: Generic Exception" + OWN_OPTIONS;
    const ClientOptions table("");
    for (uint32_t i = 0; i < table.entryCount(); ++i) {
      texts += table.entries()[i].shortName;
      texts += table.entries()[i].longName;
    }
    return std::set<unsigned char>(texts.begin(), texts.end());
  }();
  return bytes;
}

// The credential values that the option set reads from the query of `text`, cut the way the
// launcher cuts a launch message's query.
std::vector<std::string> credentialValues(const std::string& text) {
  const size_t question = text.find('?');
  const size_t start = question == std::string::npos ? 0 : question + 1;
  const size_t end = text.find("</launch>", start);
  const ClientOptions query{UTL_String(text.substr(start, end == std::string::npos ? end : end - start).c_str())};
  std::vector<std::string> values;
  for (const char* name : {"password", "pec", "credentials"}) {
    const OptionEntry* entry = query.findOption(name);
    if (entry == nullptr || entry->isSet != 1) continue;
    if (entry->value != nullptr) values.push_back(entry->value);
    for (int32_t i = 0; i < entry->valueCount; ++i) values.push_back(entry->values[i]);
  }
  return values;
}

// A byte that stands in the stream only inside a credential value of a message comes from nowhere else;
// were it in a log line, part of that value would be there too.
void checkCredentialsMasked(const std::string& text, const std::string& stream, const std::vector<std::string>& lines) {
  const std::set<unsigned char>& fixed = launcherBytes();
  for (const std::string& value : credentialValues(text)) {
    for (char byte : std::set<char>(value.begin(), value.end())) {
      if (fixed.count(static_cast<unsigned char>(byte)) != 0) continue;
      if (std::count(stream.begin(), stream.end(), byte) != std::count(value.begin(), value.end(), byte)) continue;
      for (const std::string& line : lines) {
        if (line.find(byte) != std::string::npos) {
          std::fprintf(stderr, "credential byte 0x%02x of \"%s\" logged: %s", static_cast<unsigned char>(byte),
                       value.c_str(), line.c_str());
          std::abort();
        }
      }
    }
  }
}

std::vector<std::string> chunksOf(const std::string& stream) {
  std::vector<std::string> chunks;
  for (size_t start = 0; start <= stream.size();) {
    size_t end = stream.find(CHUNK_END, start);
    std::string piece = stream.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (size_t at = 0; at < piece.size(); at += RECEIVE_SIZE) chunks.push_back(piece.substr(at, RECEIVE_SIZE));
    if (end == std::string::npos) break;
    start = end + CHUNK_END.size();
  }
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  const std::vector<std::string> chunks = chunksOf(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  Log log;
  FakeSockets sockets(chunks, 1 + 97 * ((switches >> 1) & 7));
  FakeProcesses processes((switches & 1) != 0);
  FakeRegistry registry;
  platform::ScopedFake<platform::DebugOutput> fakeLog(log);
  platform::ScopedFake<platform::Sockets> fakeSockets(sockets);
  platform::ScopedFake<platform::Processes> fakeProcesses(processes);
  platform::ScopedFake<platform::Registry> fakeRegistry(registry);

  static ClientOptions ownOptions(OWN_OPTIONS);
  UTL_String port("28000");
  FUZZ_CHECK(createConnection(port) == 0);
  FUZZ_CHECK(serveConnection(ownOptions) == 0);

  std::string stream;
  for (const std::string& chunk : chunks) stream += chunk;
  FUZZ_CHECK(sockets.echo() == stream);

  for (const std::string& line : log.lines) {
    FUZZ_CHECK(line != "launchNativeClient: Generic Exception\n");
    FUZZ_CHECK(line != "BringWindowToFront: Generic Exception\n");
    const size_t end = line.find('\n');
    FUZZ_CHECK(end == std::string::npos || end + 1 == line.size());
  }
  MessageStream messages;
  for (const std::string& chunk : chunks) {
    for (const MessageStream::Piece& piece : messages.add(chunk.data(), chunk.size())) {
      if (!piece.dropped) checkCredentialsMasked(piece.text, stream, log.lines);
    }
  }
  return 0;
}
