#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process whose standard output is a capture's stream. Its standard
// error goes to an anonymous file, read once it has ended, so that nothing
// has to drain it meanwhile.
class CaptureProcess
{
public:
    struct Setup
    {
        bool searchPath = false;          // arguments[0] is looked up on PATH
        bool inheritEnvironment = false;  // else it starts with an empty one
        bool inputPipe = false;           // else its standard input is /dev/null
    };

    CaptureProcess() = default;
    ~CaptureProcess();

    CaptureProcess(const CaptureProcess &) = delete;
    CaptureProcess &operator=(const CaptureProcess &) = delete;

    // False with startError() and errorText() when it could not be started.
    bool start(const std::vector<std::string> &arguments, const Setup &setup);
    // The read end of its standard output, for the caller to take over.
    int takeOutput();

    struct Ending
    {
        int status = 0; // as waitpid gives it
        std::string errorOutput;
        bool exitedWith(int code) const;
        std::string describe(const std::string &program) const;
    };
    // Ends the run: closes its input, or sends SIGTERM at once when asked to,
    // waits up to graceMs for it to go, then ends it from here and reaps it.
    Ending finish(int graceMs, bool terminateAtOnce);
    // SIGTERM, for a child that ends its output on its own once asked.
    void askToEnd();
    bool isRunning() const;
    int startError() const;
    std::string errorText() const;

private:
    bool waitForExit(int timeoutMs);
    void drainOutput(int timeoutMs);
    std::string readErrorOutput() const;
    static void closeFd(int &fd);

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int outputCopy = -1; // drained at the end, so that the child never waits to write
    int errors = -1;
    int status = 0;
    int spawnError = 0;
    std::string error;
};
