#pragma once

#include <string>
#include <vector>

// A process holding one of a flow's sockets, as it was when the flow was
// first attributed.
struct Program
{
    int pid = 0;
    std::string name;        // comm, or the executable's base name when comm is cut short
    std::string user;        // login name of its effective uid, or the number
    std::string commandLine; // arguments separated by spaces
};

// Who holds the sockets of one flow. Empty when the flow has no local socket
// (forwarded, another host's, or closed before it was looked up).
struct Attribution
{
    std::vector<Program> programs;
    // Users owning a socket whose process could not be read (another user's
    // without the rights, or one that exited meanwhile).
    std::vector<std::string> owners;

    bool empty() const { return programs.empty() && owners.empty(); }
};

// The cell's text: distinct program names in the order found, then
// "(user NAME)" for each owner, joined by ", "; "" when empty.
std::string attributionLabel(const Attribution &attribution);

// The tooltip's lines: "NAME (pid PID, user USER): COMMAND LINE" per
// program, then "(user NAME)" per owner.
std::vector<std::string> attributionDetails(const Attribution &attribution);
