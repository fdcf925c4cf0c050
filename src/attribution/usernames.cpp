/*
 * Turns a uid into a user name through the password database, caching each answer in UserNames so
 * any uid is looked up only once.
 */
#include "attribution/usernames.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t largestEntryBuffer = 1 << 20;

std::string lookUp(uint32_t uid)
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The buffer starts at the size sysconf suggests, or 1024 when it suggests none. It doubles on
    // ERANGE until it reaches 1 MiB.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd *result = nullptr;
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < largestEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && result && result->pw_name && result->pw_name[0] != '\0')
            return result->pw_name;
        // An unknown uid, any other error, or an empty name gives the uid in decimal.
        return std::to_string(uid);
    }
}

} // namespace

const std::string &UserNames::nameOf(uint32_t uid)
{
    auto known = names.find(uid);
    if (known == names.end())
        known = names.emplace(uid, lookUp(uid)).first;
    return known->second;
}
