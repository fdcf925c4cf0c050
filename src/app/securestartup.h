#pragma once

#include <string>
#include <vector>

// With file capabilities the process runs in secure mode: the dynamic loader
// ignores LD_LIBRARY_PATH and friends, but Qt and the libraries it pulls in
// would still load code from folders named in the environment or on the
// command line. These helpers take those routes away before QApplication is
// built; outside secure mode nothing changes.

// True when the kernel started this process in secure mode (AT_SECURE).
bool runsInSecureMode();

// Environment variables that name a folder or file to load code from.
const std::vector<std::string> &codeLoadingVariables();

// When `secure`, unsets codeLoadingVariables() and removes from argv the
// options that name a plugin folder ("-platformpluginpath <dir>",
// "-platformpluginpath=<dir>", also with two dashes). argv is compacted in
// place and stays null-terminated; argc follows. Otherwise does nothing.
void dropCodeLoadingRoutes(int &argc, char **argv, bool secure);
