#pragma once

#include "worker/captureprocess.h"

#include <cstdint>
#include <string>
#include <vector>

// Why this process may not run ssh, or empty: with capture rights of its own
// (secure mode) the child would start with them.
std::string remoteCaptureRefusal();

// The system's ssh client running a capture on the far side, its standard
// output the capture's stream.
class SshCapture
{
public:
    SshCapture() = default;

    SshCapture(const SshCapture &) = delete;
    SshCapture &operator=(const SshCapture &) = delete;

    // arguments[0] is looked up on PATH. False with errorText() when ssh
    // could not be started or is refused (see remoteCaptureRefusal).
    bool start(const std::vector<std::string> &arguments);
    // The read end of ssh's standard output, for the caller to take over.
    int takeOutput();

    struct Outcome
    {
        bool failed = false;  // ssh or the far side's command ended with an error
        std::string message;  // their words, for a failure
        uint64_t dropped = 0; // what the far side's tcpdump counted as dropped
    };
    // Ends the run: the far side sees its standard input close, and has a
    // moment to end and report before ssh is ended from here.
    Outcome finish();
    std::string errorText() const;

private:
    CaptureProcess process;
    std::string error;
};
