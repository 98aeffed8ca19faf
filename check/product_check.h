#pragma once
#include <string>

#include "check/report.h"

// The links of a launch before any browser: the product's values as the launcher reads them, the
// files they name, the session library beside the connection program, and the user's recent list.

// `clientFolder` gets the folder of the program "Client" names, with its closing separator, or
// nothing when there is none to look in.
void checkProductValues(Report& report, std::string& clientFolder);

void checkSessionLibrary(Report& report, const std::string& clientFolder);

void checkRecentList(Report& report);

// What to do when a file or value of the package is wrong or missing.
std::string reinstallAdvice();

// A registry call's error code in plain words.
std::string registryErrorText(int32_t code);
