#include "trust/installation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>

bool runsInSecureMode()
{
    return getauxval(AT_SECURE) != 0;
}

namespace {

std::string userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? std::string(entry->pw_name) : std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? std::string(entry->gr_name) : std::to_string(gid);
}

// Who besides root can change the file or folder, in words; empty when no
// one can. `stickyGuards`: a sticky folder's entries can be renamed or removed
// only by their owner or the folder's, so others writing there cannot touch
// root's entries.
std::string whoElseCanChange(const struct stat &info, bool stickyGuards)
{
    if (info.st_uid != 0)
        return "owned by " + userName(info.st_uid);
    if (stickyGuards && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX))
        return {};
    if ((info.st_mode & S_IWGRP) && info.st_gid != 0)
        return "writable by the group " + groupName(info.st_gid);
    if (info.st_mode & S_IWOTH)
        return "writable by everyone";
    return {};
}

} // namespace

std::string parentFolder(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string unsafeInstallation(const std::string &programFile)
{
    std::string path = programFile;
    for (int level = 0;; ++level) {
        struct stat info = {};
        if (lstat(path.c_str(), &info) != 0)
            return path + " cannot be examined (" + std::strerror(errno) + ")";
        const std::string who = whoElseCanChange(info, level > 1);
        if (!who.empty())
            return path + " is " + who;
        if (path == "/")
            return {};
        path = parentFolder(path);
    }
}

std::string runningProgramFile()
{
    char *resolved = realpath("/proc/self/exe", nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

