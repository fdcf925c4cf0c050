/*
 * Runs the separate capture helper as a child through CaptureProcess and turns how it ended into
 * text for the user. The static checks come before a run: installedPath and missingHelperText say
 * where the helper is and whether it exists, and processCanCapture says whether this process could
 * open adapters without it. A run calls start, hands the helper's output descriptor on with
 * takeOutput, may call askToEnd, and ends with finish; errorText holds only start's failure.
 */
#include "worker/helpercapture.h"

#include "engine/netmon.h"

#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// The helper's exit status when the system refused it the capture rights.
constexpr int noRightsStatus = 3;
constexpr int stoppedGraceMs = 1000;
// A helper that ended on its own has written its last words already.
constexpr int endedGraceMs = 5000;

// readlink does not end its text with a NUL, so only length bytes are used. A failure, or a path
// that fills the whole buffer, gives "."; for /opt/app/bin/prog the result is /opt/app/bin.
std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    const std::string executable = length > 0 && size_t(length) < sizeof path ? std::string(path, size_t(length))
                                                                               : std::string();
    const size_t slash = executable.rfind('/');
    return slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
}

// A usage error comes before the usage text.
std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

std::string HelperCapture::installedPath()
{
    return executableFolder() + "/../lib/lynxet/lynxet-capture";
}

std::string HelperCapture::missingHelperText(const std::string &helperPath)
{
    struct stat status{};
    // Only a missing file (ENOENT) is reported here; any other stat failure returns empty, so that
    // start tries the helper and reports its own error.
    if (stat(helperPath.c_str(), &status) == 0 || errno != ENOENT)
        return {};
    return "No capture helper installed (" + helperPath + "): see the README";
}

bool HelperCapture::processCanCapture()
{
    // Asks for this process's own capabilities (pid 0); CAP_NET_RAW is below 32, so it lies in the
    // first word. A failed call counts as no rights.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1u << CAP_NET_RAW)) != 0;
}

HelperCapture::HelperCapture(std::string helperPath) : path(std::move(helperPath)) { }

std::vector<std::string> HelperCapture::commandLine(const HelperRequest &request) const
{
    // For adapter eth0, promiscuous, default sizes and no filter: path --promiscuous --snaplen
    // 65536 --buffer-mb 2 eth0, with the adapter always last.
    std::vector<std::string> arguments{path};
    if (request.promiscuous)
        arguments.push_back("--promiscuous");
    arguments.insert(arguments.end(), {"--snaplen", std::to_string(request.snapLength)});
    arguments.insert(arguments.end(), {"--buffer-mb", std::to_string(request.bufferMegabytes)});
    if (!request.filter.empty())
        arguments.insert(arguments.end(), {"--filter", request.filter});
    arguments.push_back(request.adapter);
    return arguments;
}

bool HelperCapture::start(const HelperRequest &request)
{
    if (process.start(commandLine(request), CaptureProcess::Setup()))
        return true;
    error = process.errorText();
    if (process.startError() == EACCES)
        error += ". " + joinCaptureGroupHint();
    return false;
}

int HelperCapture::takeOutput()
{
    return process.takeOutput();
}

void HelperCapture::askToEnd()
{
    process.askToEnd();
}

std::string HelperCapture::finish(bool stopped)
{
    // A helper that is not running gives empty text at once, and a stopped run's ending is never
    // worded as a failure.
    if (!process.isRunning())
        return {};
    const CaptureProcess::Ending ending = process.finish(stopped ? stoppedGraceMs : endedGraceMs, stopped);
    return stopped ? std::string() : failureText(ending);
}

std::string HelperCapture::errorText() const
{
    return error;
}

// The helper words its failures itself, with the group hint for want of rights.
std::string HelperCapture::failureText(const CaptureProcess::Ending &ending) const
{
    if (ending.exitedWith(0))
        return {};
    const std::string words = firstLine(ending.errorOutput);
    if (!words.empty())
        return words;
    const std::string described = ending.describe("lynxet-capture");
    return ending.exitedWith(noRightsStatus) ? described + ". " + joinCaptureGroupHint() : described;
}
