#pragma once
#include <cstdint>

#include "options/option_definition.h"

// The groups an option of the launcher belongs to; buildCommandLine writes the groups its mask asks for.
const int32_t GROUP_NATIVE = 1;     // handed on to the native client
const int32_t GROUP_DESKTOP = 8;    // handed on to the desktop client
const int32_t GROUP_LAUNCHER = 16;  // the launcher's own; no command line asks for them

const uint32_t CLIENT_OPTION_COUNT = 41;

// The launcher's options. Order matters: a name shared by two rows finds the first, and command
// lines are written in this order.
extern const OptionDefinition clientOptionDefinitions[CLIENT_OPTION_COUNT];
