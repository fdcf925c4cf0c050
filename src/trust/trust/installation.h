#pragma once

#include <string>

// True when the kernel started this process in secure mode (AT_SECURE), as it
// does for a file with capabilities.
bool runsInSecureMode();

// Why someone other than root could change the code that `programFile` (a
// canonical path) runs: the file or a folder above it, with who can write it;
// or empty when only root can. The program's own folder must be root's alone;
// a folder above it may be open to others when it has the sticky bit, as
// /tmp does, since then no one but root can replace what root put there.
std::string unsafeInstallation(const std::string &programFile);

// The canonical path of the running program's file, or empty when it cannot
// be told (the file was removed).
std::string runningProgramFile();

// The folder holding `path`; "/" for the root and for a name without a folder.
std::string parentFolder(const std::string &path);
