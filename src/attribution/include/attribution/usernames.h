#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Login names of uids, from the user database (getpwuid_r), each asked once.
class UserNames
{
public:
    // The login name, or the uid as a number when it has none.
    const std::string &nameOf(uint32_t uid);

private:
    std::unordered_map<uint32_t, std::string> names;
};
