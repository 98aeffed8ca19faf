/*
 * Checks that the Windows probe can tell a loadable library and its marker without running the
 * library's code, and that it says why something is no library. The files probed lie beside the
 * test program.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/libraries.h"
#include "product/session_stand_in.h"

namespace {

std::string programFolder() {
  char path[MAX_PATH];
  // The call fills path and returns its length before the string is constructed from both.
  std::string program(path, GetModuleFileNameA(nullptr, path, sizeof path));
  return program.substr(0, program.find_last_of('\\') + 1);
}

// The headers tell; nothing of the library runs, whoever may have written it.
TEST(LibraryProbe, HeadersTellWithoutRunningTheLibrary) {
  const std::string trace = programFolder() + "probe-trace";
  std::remove(trace.c_str());
  SetEnvironmentVariableA("TELVIO_PROBE_TRACE", trace.c_str());
  platform::LibraryProbe found =
      platform::libraries().probe(programFolder().c_str(), "probe.dll", SESSION_STAND_IN_MARKER);
  // A null value removes the variable, so later tests do not inherit it.
  SetEnvironmentVariableA("TELVIO_PROBE_TRACE", nullptr);
  EXPECT_TRUE(found.loaded) << found.error;
  EXPECT_TRUE(found.hasMarker);
  // No trace file means that the library's initialisation did not run.
  EXPECT_EQ(GetFileAttributesA(trace.c_str()), INVALID_FILE_ATTRIBUTES);

  // The marker is simply the name of an export to look for, so another export can be asked for as
  // well.
  found = platform::libraries().probe(programFolder().c_str(), "hollin.dll", "createSessionInstantiator");
  EXPECT_TRUE(found.loaded) << found.error;
  EXPECT_TRUE(found.hasMarker);
  // A library without the marker still counts as loaded; the two answers are independent.
  found = platform::libraries().probe(programFolder().c_str(), "skin.dll", SESSION_STAND_IN_MARKER);
  EXPECT_TRUE(found.loaded) << found.error;
  EXPECT_FALSE(found.hasMarker);
}

TEST(LibraryProbe, WhatIsNoLibraryOfThisBuildIsSaidSo) {
  platform::LibraryProbe missing =
      platform::libraries().probe(programFolder().c_str(), "no-such.dll", SESSION_STAND_IN_MARKER);
  EXPECT_FALSE(missing.loaded);
  EXPECT_FALSE(missing.error.empty());
  // A program is no library.
  platform::LibraryProbe program =
      platform::libraries().probe(programFolder().c_str(), "check_tests.exe", SESSION_STAND_IN_MARKER);
  EXPECT_FALSE(program.loaded);
  EXPECT_EQ(program.error, "it is not a library");
}

}  // namespace
