/*
 * Spawns a capture child with posix_spawn, hands its standard output to the caller and, at the
 * end, reaps it and reads what it wrote to standard error. start wires standard input to a pipe or
 * /dev/null, standard output to a pipe whose read end the caller takes, and standard error to a
 * memfd; a duplicate of the read end stays here. finish closes input and output, drains that
 * duplicate so the child is not left blocked on a write, waits out the grace period, then
 * escalates to SIGTERM and SIGKILL and returns the wait status with the error text. The destructor
 * runs finish with no grace while a child remains.
 */
#include "worker/captureprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char **environ;

namespace {

// How long the child gets after the escalating SIGTERM before SIGKILL.
constexpr int terminateMs = 300;
// readErrorOutput returns at most this much of the child's standard error.
constexpr size_t maxErrorOutput = 64 * 1024;

int64_t steadyMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds on the monotonic clock, so deadlines are unaffected by changes to the
    // wall clock.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CaptureProcess::~CaptureProcess()
{
    // No grace, with SIGTERM sent at once, then at most terminateMs before SIGKILL.
    if (pid > 0)
        finish(0, true);
    // finish returns early when no child runs, so an output left by a failed spawn is closed here;
    // after takeOutput it is -1 and nothing is closed.
    closeFd(output);
}

bool CaptureProcess::start(const std::vector<std::string> &arguments, const Setup &setup)
{
    int inputPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    errors = memfd_create("capture-errors", MFD_CLOEXEC);
    // Each resource is made in turn and the chain stops at the first failure, so errno is that
    // call's. Without inputPipe, inputPipe[0] is /dev/null and inputPipe[1] stays -1.
    const bool made = errors >= 0 && pipe2(outputPipe, O_CLOEXEC) == 0
        && (setup.inputPipe ? pipe2(inputPipe, O_CLOEXEC) == 0
                            : (inputPipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0);
    if (!made) {
        spawnError = errno;
        error = "Cannot start " + arguments.front() + ": " + std::strerror(errno);
        for (int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated standard descriptors carry no close-on-exec flag, so the child keeps them
    // while every O_CLOEXEC original closes at exec.
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    // A terminal's Ctrl+C is for this program, which ends the child in its own time.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    // SIGPIPE and SIGTERM go back to their defaults in the child, so a disposition inherited from
    // this process cannot keep it alive through askToEnd or a closed output.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask, so no signal this thread blocks stays blocked in the child.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    char *emptyEnvironment[] = {nullptr};
    // Without inheritEnvironment the child starts with no variables at all.
    char **environment = setup.inheritEnvironment ? environ : emptyEnvironment;
    const int result = setup.searchPath
        ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environment)
        : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies of the child's ends are closed whether or not the spawn worked, so the
    // child's exit gives end-of-file on output, and closing input gives it end-of-file.
    close(inputPipe[0]);
    close(outputPipe[1]);
    input = inputPipe[1];
    output = outputPipe[0];
    // posix_spawn returns its error number rather than setting errno.
    if (result != 0) {
        pid = -1;
        spawnError = result;
        error = "Cannot start " + arguments.front() + ": " + std::strerror(result);
        return false;
    }
    // A duplicate that stays here after takeOutput, so finish can drain output the caller has
    // stopped reading.
    outputCopy = fcntl(output, F_DUPFD_CLOEXEC, 0);
    return true;
}

int CaptureProcess::takeOutput()
{
    const int fd = output;
    // The caller now owns the descriptor; finish and the destructor no longer close it.
    output = -1;
    return fd;
}

CaptureProcess::Ending CaptureProcess::finish(int graceMs, bool terminateAtOnce)
{
    Ending ending;
    // No child: an Ending with status 0 and no error output.
    if (pid <= 0)
        return ending;
    // Closing input gives the child end-of-file on its standard input, the gentle request to stop.
    closeFd(input);
    closeFd(output);
    if (terminateAtOnce)
        kill(pid, SIGTERM);
    // One deadline covers both draining and waiting: if draining takes 250 of 300 ms, waitForExit
    // gets the remaining 50, or 0 when none is left.
    const int64_t deadline = steadyMilliseconds() + graceMs;
    drainOutput(graceMs);
    if (!waitForExit(int(std::max<int64_t>(0, deadline - steadyMilliseconds())))) {
        kill(pid, SIGTERM);
        if (!waitForExit(terminateMs)) {
            kill(pid, SIGKILL);
            waitForExit(-1);
        }
    }
    // Marked gone before the error text is read, so isRunning turns false and a later finish
    // returns at once.
    pid = -1;
    closeFd(outputCopy);
    ending.status = status;
    ending.errorOutput = readErrorOutput();
    closeFd(errors);
    return ending;
}

void CaptureProcess::askToEnd()
{
    if (pid > 0)
        kill(pid, SIGTERM);
}

bool CaptureProcess::isRunning() const
{
    return pid > 0;
}

int CaptureProcess::startError() const
{
    return spawnError;
}

std::string CaptureProcess::errorText() const
{
    return error;
}

bool CaptureProcess::Ending::exitedWith(int code) const
{
    // True only for a normal exit with that code; a death by signal never matches.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string CaptureProcess::Ending::describe(const std::string &program) const
{
    // A child that called exit(2) gives "program ended with status 2"; one killed by a signal
    // gives that signal's number.
    return WIFEXITED(status) ? program + " ended with status " + std::to_string(WEXITSTATUS(status))
                             : program + " was ended by signal " + std::to_string(WTERMSIG(status));
}

// -1: for as long as it takes.
bool CaptureProcess::waitForExit(int timeoutMs)
{
    const int64_t deadline = steadyMilliseconds() + timeoutMs;
    for (;;) {
        // With a negative timeout it blocks in waitpid; otherwise it polls with WNOHANG every 10
        // ms until the deadline.
        const pid_t ended = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        // A waitpid error other than EINTR also ends the wait, leaving status as it was.
        if (ended == pid || (ended < 0 && errno != EINTR))
            return true;
        if (timeoutMs >= 0 && steadyMilliseconds() >= deadline)
            return false;
        if (ended == 0) {
            const timespec pause{0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

// Until the child closes its output: then it has little left to do but go.
void CaptureProcess::drainOutput(int timeoutMs)
{
    if (outputCopy < 0)
        return;
    const int64_t deadline = steadyMilliseconds() + timeoutMs;
    char discarded[16384];
    // Whatever is read is thrown away; the loop stops at end-of-file, a read error, a poll timeout
    // or the deadline, whichever comes first.
    for (int64_t left = timeoutMs; left > 0; left = deadline - steadyMilliseconds()) {
        pollfd descriptor{outputCopy, POLLIN, 0};
        if (poll(&descriptor, 1, int(left)) <= 0)
            return;
        const ssize_t got = read(outputCopy, discarded, sizeof discarded);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

std::string CaptureProcess::readErrorOutput() const
{
    std::string text(maxErrorOutput, '\0');
    // pread from offset 0, since the child's writes leave the shared file position at the end.
    const ssize_t got = pread(errors, text.data(), text.size(), 0);
    // A failed or empty read gives an empty string.
    text.resize(got > 0 ? size_t(got) : 0);
    return text;
}

void CaptureProcess::closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // Reset to -1 so that later calls, from finish and then the destructor, find nothing left to
    // close.
    fd = -1;
}
