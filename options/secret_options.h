#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "options/option_definition.h"
#include "utl/utl_string.h"

// The launcher's options whose values are secrets: the password ("p"/"password"), "pec" and
// "credentials". Wherever the programs show a command line or a query, these values are masked.

// The launcher option that a name finds, matched as the option set matches it: a query key as it
// stands; for a command-line word less its dash (`commandLineWord`), also less one more character
// ("--name", "-Xname"). Null when it finds none.
const OptionDefinition* clientOptionNamed(const UTL_String& name, bool commandLineWord);

// Whether that option is one of those whose values are secrets.
bool namesSecretOption(const UTL_String& name, bool commandLineWord);

// The positions of the argument words that the option set, reading them as one vector of words,
// takes as values of those options.
std::vector<int> secretArgumentPositions(int count, const char* const* words);

// What stands in a shown line for the value of such an option.
extern const char* const CREDENTIAL_MASK;

// A command line as it is shown: the value of every such option (names matched as the option set
// matches them) replaced by the mask, quotes included; everything else as it stands.
std::string maskCommandLine(const char* commandLine);

// A query text as it is shown: the value of every pair whose key names such an option replaced by
// the mask.
std::string maskQuery(std::string_view query);
