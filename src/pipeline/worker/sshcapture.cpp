/*
 * Runs the system's ssh client as a child that carries a remote capture, then reads how it ended.
 * start refuses in secure-execution mode, and otherwise launches ssh found on PATH with the
 * inherited environment and an input pipe. finish passes graceMs to the child's ending and turns
 * ssh's standard error into an Outcome.
 */
#include "worker/sshcapture.h"

#include <sys/auxv.h>

#include "worker/remotecommand.h"

namespace {

// Stop must end a run within 1.5 s: the far side gets most of it to report,
// ssh the rest to go once told to.
constexpr int graceMs = 900;

} // namespace

std::string remoteCaptureRefusal()
{
    // AT_SECURE is nonzero when the kernel started this program in secure-execution mode, as it
    // does for set-user-ID programs or file capabilities.
    if (getauxval(AT_SECURE) == 0)
        return {};
    return "Remote capture is refused while the program runs with capture rights of its own: ssh would "
           "inherit them. Run it without them (sudo setcap -r) to capture remotely.";
}

bool SshCapture::start(const std::vector<std::string> &arguments)
{
    error = remoteCaptureRefusal();
    if (!error.empty())
        return false;
    CaptureProcess::Setup setup;
    setup.searchPath = true;
    setup.inheritEnvironment = true;
    setup.inputPipe = true;
    if (process.start(arguments, setup))
        return true;
    error = process.errorText();
    return false;
}

int SshCapture::takeOutput()
{
    return process.takeOutput();
}

SshCapture::Outcome SshCapture::finish()
{
    Outcome outcome;
    if (!process.isRunning())
        return outcome;
    const CaptureProcess::Ending ending = process.finish(graceMs, false);
    // Drops are read whether or not ssh failed. When nothing remains after filtering, the message
    // falls back to how ssh ended.
    outcome.dropped = remoteDropCount(ending.errorOutput);
    outcome.failed = !ending.exitedWith(0);
    if (outcome.failed) {
        outcome.message = remoteFailureText(ending.errorOutput);
        if (outcome.message.empty())
            outcome.message = ending.describe("ssh");
    }
    return outcome;
}

std::string SshCapture::errorText() const
{
    return error;
}
