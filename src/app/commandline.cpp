/*
 * Turns the program's arguments into one CommandLine: an action, at most one file, the print
 * settings, or a misuse text. parseCommandLine reads argv once, left to right, collecting its own
 * options, taking bare words as the file and stepping over Qt's standard options with their
 * values, which QApplication later reads from the same argv. Once the loop ends, it checks that
 * the options fit together. The table of Qt options also builds the help text, split into general
 * and X11-only lists.
 */
#include "app/commandline.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// None takes no value, Separate takes the next argument, and SeparateOrAssigned takes either the
// next argument or one joined by "=".
enum class Value { None, Separate, SeparateOrAssigned };

struct QtOption
{
    const char *name;
    Value value;
    // The word shown after the option's name in the help text; nullptr for options that take no
    // value.
    const char *placeholder;
    // Chooses which of the two help lists the option appears in.
    bool x11Only;
};

// Qt's standard options, with their values as Qt takes them: those of
// QGuiApplication and QApplication, then those of the X11 platform.
const QtOption qtOptions[] = {
    {"platform", Value::Separate, "NAME", false},
    {"platformpluginpath", Value::Separate, "FOLDER", false},
    {"platformtheme", Value::Separate, "NAME", false},
    {"plugin", Value::Separate, "NAME", false},
    {"style", Value::SeparateOrAssigned, "NAME", false},
    {"stylesheet", Value::SeparateOrAssigned, "FILE", false},
    {"qwindowgeometry", Value::Separate, "GEOMETRY", false},
    {"qwindowicon", Value::Separate, "FILE", false},
    {"qwindowtitle", Value::Separate, "TITLE", false},
    {"session", Value::Separate, "ID", false},
    {"qmljsdebugger", Value::SeparateOrAssigned, "SETTINGS", false},
    {"reverse", Value::None, nullptr, false},
    {"widgetcount", Value::None, nullptr, false},
    {"testability", Value::None, nullptr, false},
    {"display", Value::Separate, "DISPLAY", true},
    {"geometry", Value::Separate, "GEOMETRY", true},
    {"title", Value::Separate, "TITLE", true},
    {"icon", Value::Separate, "FILE", true},
    {"name", Value::Separate, "NAME", true},
    {"visual", Value::Separate, "ID", true},
    {"nograb", Value::None, nullptr, true},
    {"dograb", Value::None, nullptr, true},
};

// Like Qt, takes one or two dashes. `assigned`: the value came after "=".
const QtOption *findQtOption(const char *arg, bool &assigned)
{
    // The caller passes only arguments of two or more characters that begin with '-', so arg[1] is
    // always there to look at.
    const char *text = arg[1] == '-' ? arg + 2 : arg + 1;
    for (const QtOption &option : qtOptions) {
        const std::size_t length = std::strlen(option.name);
        // A prefix match alone is not enough; the character after the name decides. "-stylesheet"
        // matches the prefix "style", but text[5] is 's', so the loop goes on to "stylesheet".
        if (std::strncmp(text, option.name, length) != 0)
            continue;
        assigned = text[length] == '=';
        // "=value" is taken only by SeparateOrAssigned options, so "-platform=xcb" matches
        // nothing, returns nullptr and is reported as an unknown option.
        if (text[length] == '\0' || (assigned && option.value == Value::SeparateOrAssigned))
            return &option;
    }
    return nullptr;
}

std::string listOfQtOptions(bool x11Only)
{
    std::string list;
    for (const QtOption &option : qtOptions) {
        if (option.x11Only != x11Only)
            continue;
        // Gives, for example, "-platform NAME, -platformpluginpath FOLDER, ...", with no comma
        // before the first entry.
        list += list.empty() ? "-" : ", -";
        list += option.name;
        if (option.placeholder)
            list += std::string(" ") + option.placeholder;
    }
    return list;
}

// Only the action and the reason are set; every other field keeps its default.
CommandLine misuse(const std::string &why)
{
    CommandLine line;
    line.action = CommandLine::Action::Misuse;
    line.misuse = why;
    return line;
}

CommandLine only(CommandLine::Action action)
{
    CommandLine line;
    line.action = action;
    return line;
}

// Shared by helpText and usageText.
const char synopsis[] = "Usage: lynxet [OPTION...] [FILE]\n"
                        "       lynxet --print FILE [--view conversations|flows|hosts] [--no-names]\n"
                        "              [--row-limit ROWS]\n";

// A whole number of rows from 1 up; 0 for anything else.
int rowsIn(const char *text)
{
    char *end = nullptr;
    const long rows = std::strtol(text, &end, 10);
    // Returns 0 for "" (nothing read), "12x" (end stops at 'x'), "0", "-3", and values past
    // 0x7fffffff, which keeps the cast to int in range.
    return *text != '\0' && *end == '\0' && rows > 0 && rows <= 0x7fffffff ? static_cast<int>(rows) : 0;
}

// The view a name names; false for anything else.
bool viewNamed(const char *name, CommandLine::View &view)
{
    const struct
    {
        const char *name;
        CommandLine::View view;
    } views[] = {{"conversations", CommandLine::View::Conversations},
                 {"flows", CommandLine::View::Flows},
                 {"hosts", CommandLine::View::Hosts}};
    // The match is exact and case-sensitive, so "Flows" fails, and `view` is left untouched.
    for (const auto &named : views) {
        if (std::strcmp(name, named.name) == 0) {
            view = named.view;
            return true;
        }
    }
    return false;
}

} // namespace

CommandLine parseCommandLine(int argc, char **argv)
{
    bool print = false;
    bool noNames = false;
    int rowLimit = 0;
    bool viewGiven = false;
    CommandLine::View view = CommandLine::View::Conversations;
    std::vector<std::string> files;
    // Help and version win only if no misuse comes first: "--help --bogus" shows help, while
    // "--bogus --help" stops at "unknown option --bogus". Any argument that does not start with
    // '-', and the lone "-", is taken as a file.
    for (int index = 1; index < argc; ++index) {
        const std::string arg = argv[index];
        bool assigned = false;
        if (arg == "--help" || arg == "-h")
            return only(CommandLine::Action::ShowHelp);
        if (arg == "--version")
            return only(CommandLine::Action::ShowVersion);
        if (arg == "--print")
            print = true;
        else if (arg == "--no-names")
            noNames = true;
        else if (arg == "--row-limit") {
            // "--row-limit" given last moves index to argc and gives 0, which is misuse, just as a
            // value that rowsIn refuses is.
            rowLimit = ++index < argc ? rowsIn(argv[index]) : 0;
            if (rowLimit == 0)
                return misuse("--row-limit needs a whole number of rows from 1 up");
        } else if (arg == "--view") {
            // When the value is missing, index equals argc, so the message gets no ", not ..."
            // suffix.
            if (++index == argc || !viewNamed(argv[index], view))
                return misuse("--view needs conversations, flows or hosts"
                              + (index < argc ? ", not " + std::string(argv[index]) : std::string()));
            viewGiven = true;
        } else if (arg.size() < 2 || arg[0] != '-') // "-" is standard input, as libpcap reads it
            files.push_back(arg);
        else if (const QtOption *option = findQtOption(argv[index], assigned)) {
            // Steps past a Qt option's value so that it is not taken as the file: "-style fusion"
            // skips "fusion", "-style=fusion" needs no step, and "-display" given last is misuse.
            if (option->value != Value::None && !assigned && ++index == argc)
                return misuse("the option " + arg + " needs a value");
        } else
            return misuse("unknown option " + arg);
    }
    // Only the first two files are named, however many were given.
    if (files.size() > 1)
        return misuse("one file at a time, not " + files[0] + " and " + files[1]);
    if (print && files.empty())
        return misuse("--print needs a file");
    if (noNames && !print)
        return misuse("--no-names goes with --print");
    if (rowLimit > 0 && !print)
        return misuse("--row-limit goes with --print");
    if (viewGiven && !print)
        return misuse("--view goes with --print");
    // Checked only after the --print checks, so "--row-limit 5 --view flows" with no --print
    // reports the missing --print.
    if (rowLimit > 0 && view != CommandLine::View::Conversations)
        return misuse("--row-limit goes with the conversations view");
    CommandLine line;
    line.action = print ? CommandLine::Action::Print : CommandLine::Action::OpenWindow;
    // Empty when no file was given, which for OpenWindow means the window starts with nothing
    // open.
    line.file = files.empty() ? std::string() : files.front();
    line.resolveNames = !noNames;
    // 0 means not given; main puts the default row limit in its place.
    line.rowLimit = rowLimit;
    line.view = view;
    return line;
}

std::string helpText()
{
    return synopsis + std::string("Shows the network conversations on an adapter, or in a capture file (pcap or\n"
                                  "pcapng) given as FILE. A FIFO, or - for standard input, is read as a stream:\n"
                                  "frames as they arrive, until its writer closes it (tcpdump -U -w - | lynxet -).\n"
                                  "ssh://[user@]host[:port]/adapter captures with tcpdump on that host, through\n"
                                  "the system's ssh client and your own keys and settings.\n"
                                  "\n"
                                  "  --print FILE  write the conversation table of FILE to standard output as\n"
                                  "                tab-separated text, without a window\n"
                                  "  --view VIEW   with --print: the table to write, conversations (unless\n"
                                  "                given), flows or hosts\n"
                                  "  --no-names    with --print: show addresses, without looking up host names\n"
                                  "  --row-limit ROWS  with --print: open at most ROWS rows (2000000 unless\n"
                                  "                given); frames past them are counted on standard error\n"
                                  "  -h, --help    show this help and exit\n"
                                  "  --version     show the version and exit\n"
                                  "\n"
                                  "Qt's standard options: ") +
           listOfQtOptions(false) + "; on X11 also " + listOfQtOptions(true) +
           ".\n"
           "With the capture rights, those that choose plugins, styles or platforms are refused.\n";
}

std::string usageText()
{
    return synopsis + std::string("See lynxet --help.\n");
}

std::string versionText()
{
    // LYNXET_VERSION must be a string literal, since it is joined to the others at compile time.
    return "lynxet " LYNXET_VERSION "\n";
}
