/*
 * Checks a secure-mode start before anything else, then parses the command line and, by its
 * action, writes help, the version or a misuse message, prints a table under a core application
 * only, or opens the window. Exit statuses are 2 for misuse, 3 for a refused secure start, and
 * from printing 0 or 1. The window path never returns: once the event loop ends, it flushes and
 * ends the process without running destructors.
 */
#include "app/commandline.h"
#include "app/printconversations.h"
#include "app/printviews.h"
#include "app/securestartup.h"
#include "window/packettablemodel.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

int print(const CommandLine &commandLine, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A row limit of 0 means --row-limit was not given, so the table's default applies.
    const int rowLimit = commandLine.rowLimit > 0 ? commandLine.rowLimit : PacketTableModel::defaultRowLimit;
    if (commandLine.view != CommandLine::View::Conversations)
        return printView(commandLine.view == CommandLine::View::Flows ? PrintedView::Flows : PrintedView::Hosts,
                         QString::fromLocal8Bit(commandLine.file.c_str()), commandLine.resolveNames, rowLimit, stdout,
                         stderr);
    return printConversations(QString::fromLocal8Bit(commandLine.file.c_str()), commandLine.resolveNames, rowLimit,
                              stdout, stderr);
}

// Freeing a large table takes seconds, and a run stuck in the capture library
// cannot be waited for: once the window has done what must outlive it, the
// process ends without taking it apart.
[[noreturn]] void exitWithoutTeardown(qtlynxet &window)
{
    window.finishBeforeExit();
    // Flushes every open output stream, since _Exit skips the flushing that exit would do.
    std::fflush(nullptr);
    std::_Exit(0);
}

[[noreturn]] void openWindow(const CommandLine &commandLine, int argc, char **argv)
{
    QApplication app(argc, argv);
    qtlynxet window;
    window.restoreSettings();
    QApplication::setWindowIcon(window.windowIcon());
    window.show();
    if (!commandLine.file.empty())
        window.openCaptureFile(QString::fromLocal8Bit(commandLine.file.c_str()));
    // The event loop's return value is dropped; this path always ends with status 0.
    app.exec();
    exitWithoutTeardown(window);
}

int printOut(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    return 0;
}

int reportMisuse(const CommandLine &commandLine)
{
    std::fprintf(stderr, "lynxet: %s\n%s", commandLine.misuse.c_str(), usageText().c_str());
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs before parsing and before any application object, because narrowing where code loads
    // from must happen before Qt builds its plugin list.
    if (runsInSecureMode() && !prepareSecureStart(argc, argv, stderr))
        return refusedInSecureModeStatus;
    const CommandLine commandLine = parseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
        return printOut(helpText());
    case CommandLine::Action::ShowVersion:
        return printOut(versionText());
    case CommandLine::Action::Misuse:
        return reportMisuse(commandLine);
    case CommandLine::Action::Print:
        return print(commandLine, argc, argv);
    case CommandLine::Action::OpenWindow:
        break;
    }
    // Only OpenWindow reaches this line; every other action has already returned.
    openWindow(commandLine, argc, argv);
}
