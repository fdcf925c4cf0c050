#pragma once

#include "trust/installation.h"

#include <cstdio>
#include <string>
#include <vector>

// With file capabilities the process runs in secure mode: the dynamic loader
// ignores LD_LIBRARY_PATH and friends, but Qt and the libraries it pulls in
// would still load code from folders named in the environment or on the
// command line, or from the program's own folder. In secure mode the program
// refuses to start when anyone but root could choose the code it loads, and
// otherwise narrows where code is loaded from before the application object
// exists. Outside secure mode nothing changes.

// The exit status of a start refused in secure mode.
constexpr int refusedInSecureModeStatus = 3;

// Qt's command-line options (without dashes) that choose or load plugins,
// styles or platforms.
const std::vector<std::string> &refusedOptions();

// Qt's variables that choose a style or name a folder or file to load code
// from.
const std::vector<std::string> &refusedVariables();

// Variables through which the libraries below Qt (GTK, GIO, gdk-pixbuf, the GL
// loaders) load code from where they name. Desktop sessions set some of them,
// GTK_MODULES for one, so they are unset without a word rather than refused.
const std::vector<std::string> &droppedVariables();

// The first argument after the program's name that is one of
// refusedOptions(), with one or two dashes, alone or with "=value"; or empty.
std::string refusedArgument(int argc, char **argv);

// The first of refusedVariables() that is set to something; or empty.
std::string refusedVariable();

// Unsets droppedVariables() and limits Qt's plugins to its installed plugin
// folder, leaving out the folder of `programFile`, which Qt would otherwise
// search too. Must run before the application object exists.
void narrowCodeLoading(const std::string &programFile);

// For a start in secure mode: when the installation, the environment or the
// command line would let anyone but root choose code to load, writes why and
// how to start safely to `err` (in red on a terminal) and returns false;
// otherwise narrows code loading and returns true.
bool prepareSecureStart(int argc, char **argv, FILE *err);
