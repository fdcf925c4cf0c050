/*
 * Gives the program's real services: a Netmon made with an empty string, and look-ups by a
 * HostNameResolver watching the stop flag.
 */
#include "worker/captureservices.h"

#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"

CaptureServices CaptureServices::system()
{
    return {
        [] { return std::make_unique<Netmon>(std::string()); },
        [](const std::atomic_bool &stopRequested) {
            return std::make_unique<HostNameResolver>(&stopRequested);
        },
    };
}
