#pragma once
#include "platform/seam.h"

namespace platform {

enum class HostSystem { Windows, Linux };

// Which system the program runs on. Behind a seam, so that what differs by system (where the
// browsers look for a host, what a reinstall takes) is tested on either.
class System {
 public:
  virtual ~System() = default;
  virtual HostSystem host() = 0;
};

template <>
System& Seam<System>::real();

inline HostSystem hostSystem() { return Seam<System>::get().host(); }

}  // namespace platform
