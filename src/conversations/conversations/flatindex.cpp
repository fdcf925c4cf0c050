#include "conversations/flatindex.h"

#include <chrono>
#include <random>

namespace indexseed {

// Without a random source the clock and where the stack was placed still
// differ from run to run.
uint64_t fromSystem()
{
    try {
        std::random_device device;
        return uint64_t(device()) << 32 ^ device();
    } catch (const std::exception&) {
        const int onTheStack = 0;
        return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())
            ^ reinterpret_cast<uintptr_t>(&onTheStack);
    }
}

} // namespace indexseed
