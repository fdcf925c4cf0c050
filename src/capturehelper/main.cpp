// lynxet-capture: the one part of Lynxet+ that holds the capture rights. It
// opens one adapter, gives every right up, then streams the frames as pcapng
// to standard output for the window to read as an ordinary user.

#include "capturehelper/adaptercapture.h"
#include "capturehelper/droprights.h"
#include "capturehelper/exitstatus.h"
#include "capturehelper/helperarguments.h"
#include "capturehelper/pcapngwriter.h"

#include "capture/capturelibrary.h"
#include "trust/installation.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Enough frames between writes to keep a flood cheap, small enough for the
// reader to see a steady trickle at once.
constexpr std::size_t batchBytes = 256 * 1024;
constexpr int64_t statisticsIntervalUs = 1000000;
constexpr const char *captureGroup = "lynxet";

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

std::string userName()
{
    const passwd *entry = getpwuid(getuid());
    return entry ? std::string(entry->pw_name) : std::to_string(getuid());
}

// The installed helper gives its rights to the members of one group.
std::string rightsHint()
{
    return " To capture, join the group " + std::string(captureGroup) + ": sudo adduser " + userName() + " "
        + captureGroup + ", then log in again.";
}

int fail(const Outcome &outcome)
{
    const std::string hint = outcome.status == NoRights ? rightsHint() : std::string();
    std::fprintf(stderr, "lynxet-capture: %s.%s\n", outcome.message.c_str(), hint.c_str());
    return outcome.status;
}

int64_t wallClockMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The signals that end a capture stay blocked except while waiting, so one
// that comes between a check and the wait still ends the wait. A reader that
// goes away shows as a failed write, not as a signal.
sigset_t takeOverSignals()
{
    const int stoppingSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int number : stoppingSignals) {
        sigaction(number, &action, nullptr);
        sigaddset(&stopping, number);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &stopping, &previous);
    for (int number : stoppingSignals)
        sigdelset(&previous, number);
    return previous;
}

bool libraryHasWhatTheHelperNeeds(const CaptureEntryPoints &library)
{
    return library.create && library.set_snaplen && library.set_promisc && library.set_timeout
        && library.set_buffer_size && library.activate && library.statustostr && library.compile
        && library.setfilter && library.freecode && library.setnonblock && library.get_selectable_fd
        && library.datalink;
}

Outcome checkInstallation()
{
    if (!runsInSecureMode())
        return {};
    const std::string programFile = runningProgramFile();
    const std::string unsafe = programFile.empty() ? "its own file cannot be found" : unsafeInstallation(programFile);
    if (unsafe.empty())
        return {};
    return {RefusedToRun, "refusing to run with capture rights: " + unsafe};
}

// Names come from the kernel; a description could hold anything.
std::string printable(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

int printAdapters(const CaptureEntryPoints &library)
{
    const AdapterListing listing = listAdapters(library);
    if (!listing.error.empty())
        return fail({CaptureFailed, "cannot list the adapters: " + listing.error});
    for (const ListedAdapter &adapter : listing.adapters)
        std::printf("%s\t%s\n", adapter.name.c_str(), printable(adapter.description).c_str());
    return std::fflush(stdout) == 0 ? EndedCleanly : CaptureFailed;
}

class StreamLoop
{
public:
    StreamLoop(AdapterCapture &capture, PcapngWriter &writer, const sigset_t &waitMask)
        : capture(capture), writer(writer), waitMask(waitMask)
    {
    }

    // Until a signal, the reader's end, or a failure.
    int run()
    {
        nextStatisticsUs = wallClockMicroseconds() + statisticsIntervalUs;
        while (!stopRequested) {
            const long moved = capture.readReadyFrames(writer, batchBytes);
            if (moved < 0)
                return fail(capture.failure());
            framesWritten += uint64_t(moved);
            if (wallClockMicroseconds() >= nextStatisticsUs)
                writeStatistics();
            if (!writer.flush())
                return EndedCleanly;
            if (writer.pendingBytes() == 0 && moved == 0)
                waitForFrames();
        }
        return finish();
    }

private:
    void writeStatistics()
    {
        CaptureTotals totals;
        if (capture.readTotals(totals))
            writer.writeStatistics(wallClockMicroseconds(), totals, framesWritten);
        nextStatisticsUs = wallClockMicroseconds() + statisticsIntervalUs;
    }

    void waitForFrames()
    {
        const int64_t leftUs = nextStatisticsUs - wallClockMicroseconds();
        const timespec timeout{time_t(leftUs / 1000000), long(leftUs % 1000000) * 1000};
        pollfd descriptor{capture.selectableFd(), POLLIN, 0};
        ppoll(&descriptor, 1, leftUs > 0 ? &timeout : nullptr, &waitMask);
    }

    // What the kernel already handed over goes out, then the last counts.
    int finish()
    {
        const long moved = capture.readReadyFrames(writer, SIZE_MAX);
        if (moved > 0)
            framesWritten += uint64_t(moved);
        writeStatistics();
        writer.flush();
        return EndedCleanly;
    }

    AdapterCapture &capture;
    PcapngWriter &writer;
    const sigset_t &waitMask;
    int64_t nextStatisticsUs = 0;
    uint64_t framesWritten = 0;
};

int capture(const CaptureEntryPoints &library, const HelperArguments &arguments)
{
    const sigset_t waitMask = takeOverSignals();
    AdapterCapture capture(library);
    const Outcome opened = capture.open(arguments);
    if (opened.status != EndedCleanly)
        return fail(opened);
    const std::string dropFailure = dropAllCapabilities();
    if (!dropFailure.empty())
        return fail({RefusedToRun, dropFailure});
    PcapngWriter writer(STDOUT_FILENO);
    writer.writeHeader(capture.linkType(), arguments.snapLength, arguments.adapter);
    return StreamLoop(capture, writer, waitMask).run();
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing of the caller's environment is needed, and with the rights
    // nothing of it should be read.
    clearenv();
    const ParsedArguments parsed = parseHelperArguments(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "lynxet-capture: %s\n%s", parsed.error.c_str(), helperUsage());
        return UsageError;
    }
    if (parsed.arguments.action == HelperArguments::Action::ShowHelp) {
        std::fputs(helperUsage(), stdout);
        return EndedCleanly;
    }
    const Outcome installation = checkInstallation();
    if (installation.status != EndedCleanly)
        return fail(installation);
    const CaptureLibrary library;
    if (!library.isLoaded() || !libraryHasWhatTheHelperNeeds(library.entryPoints()))
        return fail({LibraryUnusable, "libpcap 1.0 or later is needed (Debian and Ubuntu: package libpcap0.8)"});
    if (parsed.arguments.action == HelperArguments::Action::ListAdapters)
        return printAdapters(library.entryPoints());
    return capture(library.entryPoints(), parsed.arguments);
}
