// Root's places: the Windows half of platform/root_places.h, where no root is.
#include "platform/root_places.h"

namespace platform {

bool runsAsRoot() { return false; }

std::string othersWhoCouldChange(const std::string&, RootUse) { return std::string(); }

std::string ownerOfFile(const std::string&) { return std::string(); }

std::string refusalForRoot(const char*, const std::string&, const char*, RootUse) { return std::string(); }

}  // namespace platform
