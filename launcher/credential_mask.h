#pragma once
#include <string>

#include "options/secret_options.h"

// A launch-channel message as it is logged: the value of every query pair whose key names an
// option that carries a password or credentials replaced by the mask.
std::string maskQueryMessage(const char* message);
