#pragma once

#include <string>

// What the command line asks for. Qt's standard options are recognised and
// left for the application object to take; anything else that starts with a
// dash is a mistake.
struct CommandLine
{
    enum class Action { OpenWindow, Print, ShowHelp, ShowVersion, Misuse };
    enum class View { Conversations, Flows, Hosts };

    Action action = Action::OpenWindow;
    std::string file; // to open or print; empty: none
    bool resolveNames = true;
    int rowLimit = 0;   // with --print: the rows the table may hold; 0: the table's own limit
    View view = View::Conversations; // the table --print writes
    std::string misuse; // why the command line is wrong
};

CommandLine parseCommandLine(int argc, char **argv);

// The whole help, every option included.
std::string helpText();

// The lines that say how to start the program, for a command line that is wrong.
std::string usageText();

// "lynxet" and the version, as the build names it.
std::string versionText();
