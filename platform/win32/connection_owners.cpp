#include "platform/connection_owners.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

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

class Win32ConnectionOwners : public ConnectionOwners {
 public:
  bool connections(std::vector<Row>& rows) override {
    ULONG size = 0;
    std::vector<BYTE> buffer;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    while (status == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (status != NO_ERROR) return false;
    const MIB_TCPTABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    rows.clear();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& entry = table->table[i];
      Row row;
      // Ports sit in the low 16 bits, in network byte order like the addresses.
      row.local = {entry.dwLocalAddr, static_cast<uint16_t>(entry.dwLocalPort)};
      row.remote = {entry.dwRemoteAddr, static_cast<uint16_t>(entry.dwRemotePort)};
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

}  // namespace

template <>
ConnectionOwners& Seam<ConnectionOwners>::real() {
  static Win32ConnectionOwners owners;
  return owners;
}

}  // namespace platform
