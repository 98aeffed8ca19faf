// The host system: the POSIX half of platform/host_system.h.
#include "platform/host_system.h"

namespace platform {
namespace {

class PosixSystem : public System {
 public:
  HostSystem host() override { return HostSystem::Linux; }
};

}  // namespace

template <>
System& Seam<System>::real() {
  static PosixSystem system;
  return system;
}

}  // namespace platform
