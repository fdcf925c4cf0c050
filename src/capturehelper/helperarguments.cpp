/*
 * Parses the capture helper's command line into a ParsedArguments and supplies its usage text.
 * ArgumentReader walks argv from the second entry, and an option that needs a value takes the next
 * entry through takeValue. The first error stops the walk and is the one reported. Only when no
 * error arose does checkAdapter match the adapter against the chosen action. Adapter names pass
 * through adapterNameProblem, and filters through filterProblem.
 */
#include "capturehelper/helperarguments.h"

#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace {

bool isControl(unsigned char c)
{
    // Bytes from 0x80 up are not control characters here, so UTF-8 text passes.
    return c < 0x20 || c == 0x7f;
}

bool hasControlCharacter(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// Digits only, no sign, no spaces; false when out of [minimum, maximum].
bool readBoundedNumber(const std::string &text, uint32_t minimum, uint32_t maximum, uint32_t &value)
{
    // Ten digits is the most a uint32_t needs, and it keeps the total below 10^10 so the uint64_t
    // cannot overflow: "4294967296" is read whole and then fails the maximum.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + uint64_t(c - '0');
    }
    // On failure value is left as it was, e.g. "--snaplen 10" against a minimum of 64.
    if (number < minimum || number > maximum)
        return false;
    value = uint32_t(number);
    return true;
}

std::string outOfRange(const char *option, uint32_t minimum, uint32_t maximum)
{
    return std::string(option) + " takes a whole number from " + std::to_string(minimum) + " to "
        + std::to_string(maximum);
}

std::string filterProblem(const std::string &filter)
{
    if (filter.size() > HelperArguments::maximumFilterLength)
        return "--filter is longer than " + std::to_string(HelperArguments::maximumFilterLength) + " characters";
    if (hasControlCharacter(filter))
        return "--filter holds a control character";
    return {};
}

class ArgumentReader
{
public:
    ArgumentReader(int argc, const char *const *argv) : argc(argc), argv(argv) { }

    ParsedArguments read()
    {
        // index is a member so takeValue can step past a value it consumed; the loop's increment
        // then moves beyond it.
        for (index = 1; index < argc && parsed.error.empty(); ++index)
            readOne(argv[index]);
        if (parsed.error.empty())
            checkAdapter();
        return parsed;
    }

private:
    // A repeated option overwrites the earlier one, so "--snaplen 100 --snaplen 200" keeps 200,
    // and the last of --help and --list sets the action. A lone "-" is an unknown option. An empty
    // argument reaches adapterNameProblem and is refused as empty.
    void readOne(const std::string &argument)
    {
        HelperArguments &arguments = parsed.arguments;
        if (argument == "--help")
            arguments.action = HelperArguments::Action::ShowHelp;
        else if (argument == "--list")
            arguments.action = HelperArguments::Action::ListAdapters;
        else if (argument == "--promiscuous")
            arguments.promiscuous = true;
        else if (argument == "--snaplen")
            readNumber("--snaplen", HelperArguments::minimumSnapLength, HelperArguments::maximumSnapLength,
                       arguments.snapLength);
        else if (argument == "--buffer-mb")
            readNumber("--buffer-mb", 1, HelperArguments::maximumBufferMegabytes, arguments.bufferMegabytes);
        else if (argument == "--filter")
            readFilter();
        else if (!argument.empty() && argument[0] == '-')
            parsed.error = "unknown option " + argument;
        else if (!arguments.adapter.empty())
            parsed.error = "more than one adapter given";
        else if ((parsed.error = adapterNameProblem(argument)).empty())
            arguments.adapter = argument;
    }

    const char *takeValue(const char *option)
    {
        // The next entry is taken as the value even if it starts with '-', so "--filter --list"
        // filters on the text "--list".
        if (index + 1 >= argc) {
            parsed.error = std::string(option) + " needs a value";
            return nullptr;
        }
        return argv[++index];
    }

    void readNumber(const char *option, uint32_t minimum, uint32_t maximum, uint32_t &value)
    {
        const char *text = takeValue(option);
        // A null text means takeValue already set the error, which must not be overwritten.
        if (text && !readBoundedNumber(text, minimum, maximum, value))
            parsed.error = outOfRange(option, minimum, maximum);
    }

    void readFilter()
    {
        const char *text = takeValue("--filter");
        if (!text)
            return;
        // The filter is stored even when it has a problem; the error ends the walk anyway.
        parsed.arguments.filter = text;
        parsed.error = filterProblem(parsed.arguments.filter);
    }

    void checkAdapter()
    {
        const bool capturing = parsed.arguments.action == HelperArguments::Action::Capture;
        // "--list eth0" is refused, and so is a capture with no adapter.
        if (capturing && parsed.arguments.adapter.empty())
            parsed.error = "no adapter given";
        else if (!capturing && !parsed.arguments.adapter.empty())
            parsed.error = "an adapter goes with a capture only";
    }

    const int argc;
    const char *const *argv;
    int index = 1;
    ParsedArguments parsed;
};

} // namespace

ParsedArguments parseHelperArguments(int argc, const char *const *argv)
{
    return ArgumentReader(argc, argv).read();
}

std::string adapterNameProblem(const std::string &name)
{
    if (name.empty())
        return "the adapter name is empty";
    // IFNAMSIZ counts the terminating null, so the longest name accepted is IFNAMSIZ - 1
    // characters.
    if (name.size() >= IFNAMSIZ)
        return "the adapter name is longer than " + std::to_string(IFNAMSIZ - 1) + " characters";
    if (name == "." || name == "..")
        return "the adapter name cannot be " + name;
    if (name[0] == '-')
        return "the adapter name cannot start with '-'";
    if (hasControlCharacter(name))
        return "the adapter name holds a control character";
    // Every check returns at the first problem, so a name is reported for one fault only.
    if (name.find_first_of("/: ") != std::string::npos)
        return "the adapter name cannot hold '/', ':' or a space";
    return {};
}

const char *helperUsage()
{
    return "Usage: lynxet-capture [--promiscuous] [--snaplen N] [--buffer-mb N] [--filter TEXT] ADAPTER\n"
           "       lynxet-capture --list\n"
           "Captures the frames of one adapter and writes them to standard output as a pcapng\n"
           "stream, with the capture's statistics in interface statistics blocks.\n"
           "  --promiscuous  also capture frames not addressed to this machine\n"
           "  --snaplen N    keep at most N bytes of each frame (64 to 262144; 65536)\n"
           "  --buffer-mb N  the kernel's capture buffer, in MiB (1 to 1024; 2)\n"
           "  --filter TEXT  a capture filter in libpcap's filter language\n"
           "  --list         list the adapters that can be captured, one a line\n"
           "See lynxet-capture(8).\n";
}
