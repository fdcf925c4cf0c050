#pragma once

#include <cstdint>
#include <string>

// What lynxet-capture was asked to do, read from its command line.
struct HelperArguments
{
    enum class Action { Capture, ListAdapters, ShowHelp };

    static constexpr uint32_t minimumSnapLength = 64;
    static constexpr uint32_t maximumSnapLength = 262144;
    static constexpr uint32_t maximumBufferMegabytes = 1024;
    static constexpr std::size_t maximumFilterLength = 4096;

    Action action = Action::Capture;
    bool promiscuous = false;
    uint32_t snapLength = 65536;
    uint32_t bufferMegabytes = 2;
    std::string filter;
    std::string adapter;
};

struct ParsedArguments
{
    HelperArguments arguments;
    std::string error; // empty when the command line was valid
};

// Only the documented forms are taken: each option alone in its argument,
// its value in the next one.
ParsedArguments parseHelperArguments(int argc, const char *const *argv);

// Why the text cannot be an adapter's name, or empty when it can: the
// kernel's rules for interface names, which also keep it from reading as an
// option or a path.
std::string adapterNameProblem(const std::string &name);

const char *helperUsage();
