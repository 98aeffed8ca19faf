#pragma once
#include "check/host_lookup.h"
#include "check/report.h"

// One browser's way to the connection program: the host registration it finds first, the manifest
// there, the program the manifest names, and the extensions it allows.
void checkBrowser(Browser browser, Report& report);
