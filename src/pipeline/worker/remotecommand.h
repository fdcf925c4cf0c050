#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where a remote capture runs: ssh://[user@]host[:port]/adapter.
struct RemoteAdapter
{
    std::string user; // empty: ssh's choice
    std::string host; // an IPv6 address without its brackets
    std::string port; // empty: ssh's choice
    std::string adapter;
};

bool isRemoteAddress(const std::string &text);
// False with the reason in error for a text that is no such address, or one
// ssh would read as an option.
bool parseRemoteAddress(const std::string &text, RemoteAdapter &remote, std::string &error);
// "host:adapter", as a title shows it.
std::string remoteTitle(const RemoteAdapter &remote);

// One word for a POSIX shell, whatever it holds.
std::string shellQuoted(const std::string &text);

// The command the far side's shell runs: tcpdump writing the adapter's frames
// to standard output as they come (each at once, not a buffer block at a time), leaving out the frames of the SSH session
// that carries them, and ended gracefully (so that it reports its drops) once
// standard input closes. An empty filter takes every other frame.
std::string remoteCaptureCommand(const std::string &adapter, bool promiscuous, int snapLength,
                                 const std::string &filter);

// ssh's arguments, the program's name first: no prompts, no forwarding, a
// dead connection noticed, then extraOptions, then the host and the command.
std::vector<std::string> sshArguments(const RemoteAdapter &remote, const std::vector<std::string> &extraOptions,
                                      const std::string &remoteCommand);

// The far side's command that lists its adapters, and the names in its output
// ("1.eth0 [Up, Running]" gives "eth0").
std::string remoteAdapterListCommand();
std::vector<std::string> adaptersInTcpdumpList(const std::string &output);

// What tcpdump and ssh wrote to standard error, as told to the user: without
// tcpdump's notes on starting and its closing counts.
std::string remoteFailureText(const std::string &errorOutput);
// The frames tcpdump's closing counts say it dropped; 0 without them.
uint64_t remoteDropCount(const std::string &errorOutput);
