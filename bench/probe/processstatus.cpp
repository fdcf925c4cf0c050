/*
 * Finds the first /proc/self/status line that begins with field and parses the number after it, or
 * returns -1.
 */
#include "processstatus.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

long statusFieldKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}
