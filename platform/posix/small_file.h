#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Files().readSmallFile for a path already in the system's bytes.
bool readSmallFileAt(const char* path, uint32_t limit, std::string& content);

}  // namespace platform
