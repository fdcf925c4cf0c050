#pragma once

#include "worker/captureprocess.h"

#include <cstdint>
#include <string>
#include <vector>

// What the capture helper is asked to capture.
struct HelperRequest
{
    std::string adapter;
    bool promiscuous = false;
    uint32_t snapLength = 65536;
    // The kernel's capture buffer: libpcap's default, which an adapter opened
    // by this process itself gets too.
    uint32_t bufferMegabytes = 2;
    std::string filter;
};

// lynxet-capture, the program that holds the capture rights, capturing one
// adapter for this process: its standard output is the capture's stream.
class HelperCapture
{
public:
    // The helper where a package installs it, beside this program's folder.
    static std::string installedPath();
    // That no helper is installed at helperPath, or empty when one is.
    static std::string missingHelperText(const std::string &helperPath);
    // Whether this process may open adapters itself.
    static bool processCanCapture();

    explicit HelperCapture(std::string helperPath);

    // The helper's command line for a request, its path first.
    std::vector<std::string> commandLine(const HelperRequest &request) const;

    // False with errorText() when the helper could not be started.
    bool start(const HelperRequest &request);
    int takeOutput();
    // The helper then writes what it still holds and its final statistics,
    // and closes its output.
    void askToEnd();
    // Ends and reaps the helper: at once when the run was stopped, else
    // once it has gone by itself. Its words when it failed, else empty.
    std::string finish(bool stopped);
    std::string errorText() const;

private:
    std::string failureText(const CaptureProcess::Ending &ending) const;

    std::string path;
    CaptureProcess process;
    std::string error;
};
