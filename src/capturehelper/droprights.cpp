#include "capturehelper/droprights.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

int lastCapability()
{
    std::ifstream file("/proc/sys/kernel/cap_last_cap");
    int last = CAP_LAST_CAP;
    file >> last;
    return last;
}

// Needs CAP_SETPCAP, which the helper is not given; a kernel that refuses
// leaves the bounding set as it was, and the empty permitted set below
// already keeps anything from coming back.
void dropBoundingSet()
{
    for (int capability = 0; capability <= lastCapability(); ++capability)
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

bool setsAreEmpty(const __user_cap_data_struct (&sets)[_LINUX_CAPABILITY_U32S_3])
{
    for (const __user_cap_data_struct &set : sets) {
        if (set.effective || set.permitted || set.inheritable)
            return false;
    }
    return true;
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

std::string dropAllCapabilities()
{
    dropBoundingSet();
    // Kernels before 4.3 have no ambient set and answer EINVAL.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return systemError("clearing the ambient capabilities failed");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return systemError("setting no_new_privs failed");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, sets) != 0)
        return systemError("clearing the capabilities failed");
    if (syscall(SYS_capget, &header, sets) != 0)
        return systemError("reading the capabilities back failed");
    return setsAreEmpty(sets) ? std::string() : "capabilities remain after clearing them";
}
