// Connection owners: the Windows half of platform/connection_owners.h.
#include "platform/connection_owners.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

// The user of a process's token, as the bytes of its security identifier.
bool tokenUser(HANDLE process, std::string& user) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return false;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return false;
  user.assign(static_cast<const char*>(sid), GetLengthSid(sid));
  return true;
}

// One of the system's tables of TCP connections with their owning processes.
bool ownerTable(ULONG family, std::vector<BYTE>& buffer) {
  ULONG size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  while (status == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  return status == NO_ERROR;
}

class Win32ConnectionOwners : public ConnectionOwners {
 public:
  bool connections(std::vector<Row>& rows, std::string& why) override {
    std::vector<BYTE> ipv4, ipv6;
    if (!ownerTable(AF_INET, ipv4) || !ownerTable(AF_INET6, ipv6)) {
      why = "the system's tables of connections cannot be read (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    rows.clear();
    const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(ipv4.data());
    for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& entry = table4->table[i];
      Row row;
      // Ports sit in the low 16 bits, in network byte order like the addresses.
      row.local = Endpoint::ipv4(entry.dwLocalAddr, static_cast<uint16_t>(entry.dwLocalPort));
      row.remote = Endpoint::ipv4(entry.dwRemoteAddr, static_cast<uint16_t>(entry.dwRemotePort));
      row.processId = entry.dwOwningPid;
      rows.push_back(row);
    }
    // An IPv6 socket connected to 127.0.0.1 holds it as ::ffff:127.0.0.1.
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(ipv6.data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& entry = table6->table[i];
      Row row;
      std::memcpy(row.local.address.data(), entry.ucLocalAddr, 16);
      std::memcpy(row.remote.address.data(), entry.ucRemoteAddr, 16);
      row.local.port = static_cast<uint16_t>(entry.dwLocalPort);
      row.remote.port = static_cast<uint16_t>(entry.dwRemotePort);
      row.processId = entry.dwOwningPid;
      rows.push_back(row);
    }
    return true;
  }

  bool processUser(uint32_t processId, std::string& user) override {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    bool read = tokenUser(process, user);
    CloseHandle(process);
    return read;
  }

  bool ownUser(std::string& user) override { return tokenUser(GetCurrentProcess(), user); }
};

// A file of the host that Wine shows on its drive Z:, read whole up to a bound.
bool hostFile(const wchar_t* path, std::string& text) {
  const size_t BOUND = 64u << 20;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text.clear();
  char buffer[65536];
  DWORD read = 0;
  bool whole = false;
  while (text.size() <= BOUND && ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
    if (read == 0) {
      whole = true;
      break;
    }
    text.append(buffer, read);
  }
  CloseHandle(file);
  return whole;
}

// Under Wine the system's tables name process 0 for every connection: the host's own tables,
// which name the user of each socket, stand in for them, with our process's host user.
class HostConnectionOwners : public ConnectionOwners {
 public:
  bool connections(std::vector<Row>& rows, std::string& why) override {
    rows.clear();
    for (const wchar_t* path : {L"Z:\\proc\\net\\tcp", L"Z:\\proc\\net\\tcp6"}) {
      std::string text;
      if (!hostFile(path, text)) {
        why = "the host's tables of connections cannot be read under Wine";
        return false;
      }
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        Row row;
        if (rowOfHostTable(text.substr(at, end - at).c_str(), row)) rows.push_back(row);
        at = end + 1;
      }
    }
    return true;
  }

  bool processUser(uint32_t, std::string&) override { return false; }

  bool ownUser(std::string& user) override {
    std::string status;
    return hostFile(L"Z:\\proc\\self\\status", status) && userOfHostStatus(status, user);
  }
};

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

template <>
ConnectionOwners& Seam<ConnectionOwners>::real() {
  static Win32ConnectionOwners windows;
  static HostConnectionOwners host;
  static const bool wine = underWine();
  if (wine) return host;
  return windows;
}

}  // namespace platform
