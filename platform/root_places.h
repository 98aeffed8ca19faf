#pragma once
#include <string>

namespace platform {

// A process of root (its real or its effective user is root) obeys no setting that another user
// could have chosen: an environment variable that names a file to read settings from, a file to
// write, a program to start or a library to load is followed only when what it names is root's
// alone. `su` without `-` keeps the user's environment, so such a variable may well be the user's.
// Never true on Windows, where the programs run with their user's rights only.
bool runsAsRoot();

// How a file that a variable names is used.
enum class RootUse {
  Read,   // its content is trusted: no one else may write the file or put another in its place
  Write,  // root appends to it or makes it: no one else may put another in its place (the file's
          // own write bits do not count, as whoever may write it already could, without root)
};

// Why someone else than root could change `path` or put another in its place, as `use` counts it:
// the first of its links, itself and the folders above it that belongs to another user, or that a
// group or everyone may write, named with its owner. A folder above may be one that everyone may
// write when it is root's and sticky (as /tmp), since there no one else can remove or rename what
// root put in it. Empty when only root can; also when `path` is missing but its folder is root's
// alone, since then only root could make it. Folders are judged as files to read.
std::string othersWhoCouldChange(const std::string& path, RootUse use = RootUse::Read);

// Whose the file at `path` is (links followed): "root", or "user 1000 (bob)", the name where the
// system knows one; empty when there is none to tell (a missing file, and always on Windows).
std::string ownerOfFile(const std::string& path);

// For a process of root: the line that says why the variable `name`, which names `path`, is not
// obeyed, or empty when it is (always, for any other process). `what` says what the variable is
// for ("the file the sessions are noted in").
std::string refusalForRoot(const char* name, const std::string& path, const char* what, RootUse use);

}  // namespace platform
