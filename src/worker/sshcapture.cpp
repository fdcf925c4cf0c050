/*
 * Runs ssh as a child process for a remote capture and ends it within a bounded time. start spawns
 * it with pipes on its stdin and stdout and its stderr going to an in-memory file. takeOutput
 * hands the stdout read end to the caller, while a duplicate kept here lets finish drain it.
 * finish closes this side's ends, allows a grace period, then sends SIGTERM and SIGKILL, and reads
 * the stderr file for the drop count and failure message.
 */
#include "worker/sshcapture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "worker/remotecommand.h"

extern char **environ;

namespace {

// Stop must end a run within 1.5 s: the far side gets most of it to report,
// ssh the rest to go once told to.
constexpr int graceMs = 900;
// The wait after SIGTERM: 900 + 300 = 1200 ms before SIGKILL, within the 1.5 s bound.
constexpr int terminateMs = 300;
constexpr size_t maxErrorOutput = 64 * 1024;

int64_t steadyMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::string remoteCaptureRefusal()
{
    // AT_SECURE is nonzero when the process was started with raised privileges; the empty text
    // means capture is allowed.
    if (getauxval(AT_SECURE) == 0)
        return {};
    return "Remote capture is refused while the program runs with capture rights of its own: ssh would "
           "inherit them. Run it without them (sudo setcap -r) to capture remotely.";
}

SshCapture::~SshCapture()
{
    // A child still running is ended and reaped the same way as by finish.
    if (pid > 0)
        finish();
    closeFd(output);
}

bool SshCapture::start(const std::vector<std::string> &arguments)
{
    error = remoteCaptureRefusal();
    if (!error.empty())
        return false;
    int inputPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    // Writes to a file never wait on a reader, and finish reads it from offset 0 after ssh is
    // gone.
    errors = memfd_create("ssh-errors", MFD_CLOEXEC);
    if (errors < 0 || pipe2(inputPipe, O_CLOEXEC) != 0 || pipe2(outputPipe, O_CLOEXEC) != 0) {
        error = std::string("Cannot start ssh: ") + std::strerror(errno);
        // Closes whichever pipe ends were made; -1 marks those never made.
        for (int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    // A terminal's Ctrl+C is for this program, which ends ssh in its own time.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // ssh gets the default SIGPIPE action even where this process ignores it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
    // hence strerror(result).
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(inputPipe[0]);
    // Without closing the child's write end here, reads on output would never see end of file once
    // ssh exits.
    close(outputPipe[1]);
    input = inputPipe[1];
    output = outputPipe[0];
    if (result != 0) {
        pid = -1;
        error = "Cannot start " + arguments.front() + ": " + std::strerror(result);
        return false;
    }
    // Kept so finish can drain ssh's output even after takeOutput gave the original away; on
    // failure it stays negative and draining is skipped.
    outputCopy = fcntl(output, F_DUPFD_CLOEXEC, 0);
    return true;
}

int SshCapture::takeOutput()
{
    const int fd = output;
    output = -1;
    return fd;
}

SshCapture::Outcome SshCapture::finish()
{
    Outcome outcome;
    // Never started, or already finished: an outcome with nothing failed.
    if (pid <= 0)
        return outcome;
    // Closing stdin gives ssh end of file on its input.
    closeFd(input);
    closeFd(output);
    // Draining and waiting share one deadline: a drain of 700 ms leaves 200 ms to wait; a full
    // drain leaves 0, a single non-blocking check.
    const int64_t deadline = steadyMilliseconds() + graceMs;
    drainOutput(graceMs);
    if (!waitForExit(int(std::max<int64_t>(0, deadline - steadyMilliseconds())))) {
        kill(pid, SIGTERM);
        if (!waitForExit(terminateMs)) {
            kill(pid, SIGKILL);
            waitForExit(-1);
        }
    }
    pid = -1;
    closeFd(outputCopy);
    const std::string errorOutput = readErrorOutput();
    closeFd(errors);
    outcome.dropped = remoteDropCount(errorOutput);
    // Only a normal exit with status 0 counts as success; an ending by signal is a failure.
    outcome.failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (outcome.failed) {
        outcome.message = remoteFailureText(errorOutput);
        if (outcome.message.empty())
            outcome.message = WIFEXITED(status) ? "ssh ended with status " + std::to_string(WEXITSTATUS(status))
                                                : "ssh was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return outcome;
}

std::string SshCapture::errorText() const
{
    return error;
}

// -1: for as long as it takes.
bool SshCapture::waitForExit(int timeoutMs)
{
    const int64_t deadline = steadyMilliseconds() + timeoutMs;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        // Any error but EINTR means there is no child left to wait for, so it counts as ended.
        if (ended == pid || (ended < 0 && errno != EINTR))
            return true;
        if (timeoutMs >= 0 && steadyMilliseconds() >= deadline)
            return false;
        if (ended == 0) {
            // Polls every 10 ms, so a 300 ms wait checks about 30 times.
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

// Until ssh closes its output: then it has little left to do but go.
void SshCapture::drainOutput(int timeoutMs)
{
    if (outputCopy < 0)
        return;
    const int64_t deadline = steadyMilliseconds() + timeoutMs;
    char discarded[16384];
    for (int64_t left = timeoutMs; left > 0; left = deadline - steadyMilliseconds()) {
        pollfd descriptor{outputCopy, POLLIN, 0};
        if (poll(&descriptor, 1, int(left)) <= 0)
            return;
        const ssize_t got = read(outputCopy, discarded, sizeof discarded);
        // A read of 0 means ssh closed its output; EINTR and EAGAIN just try again.
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

std::string SshCapture::readErrorOutput() const
{
    std::string text(maxErrorOutput, '\0');
    // pread from offset 0, since ssh's writes left the file's offset at its end; only the first 64
    // KiB is read.
    const ssize_t got = pread(errors, text.data(), text.size(), 0);
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
}

void SshCapture::closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // Reset to -1 so a second call closes nothing.
    fd = -1;
}
