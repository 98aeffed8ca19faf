// The host system: the Windows half of platform/host_system.h.
#include "platform/host_system.h"

namespace platform {
namespace {

class Win32System : public System {
 public:
  HostSystem host() override { return HostSystem::Windows; }
};

}  // namespace

template <>
System& Seam<System>::real() {
  static Win32System system;
  return system;
}

}  // namespace platform
