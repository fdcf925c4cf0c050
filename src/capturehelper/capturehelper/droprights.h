#pragma once

#include <string>

// Gives up every capability for good: the bounding set where the process may
// change it, the ambient set, then the effective, permitted and inheritable
// sets, with no new privileges from any later exec. Empty when all three sets
// read back empty; otherwise what went wrong.
std::string dropAllCapabilities();
