#pragma once
#include <string>

#include "utl/utl_string.h"

// What stands in a log line for the value of a password or credentials option.
extern const char* const CREDENTIAL_MASK;

// A command line as it is logged: the value of every option that carries a password or
// credentials ("p"/"password", "pec", "credentials", names matched as the option set matches
// them) replaced by the mask, quotes included; everything else as it stands.
std::string maskCommandLine(const char* commandLine);

// A launch-channel message as it is logged: the value of every query pair whose key names such an
// option replaced by the mask.
std::string maskQueryMessage(const char* message);
