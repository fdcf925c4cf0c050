/*
 * Supplies the coarse monotonic clock and the services used outside tests: the real engine,
 * default look-up settings, no ssh options and the installed capture helper.
 */
#include "worker/captureservices.h"

#include "engine/netmon.h"
#include "worker/helpercapture.h"

#include <time.h>

std::chrono::steady_clock::time_point coarseSteadyNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec)
                                                 + std::chrono::nanoseconds(now.tv_nsec));
}

CaptureServices CaptureServices::system()
{
    return {[] { return std::make_unique<Netmon>(std::string()); }, ReverseLookupSettings(), {},
            HelperCapture::installedPath()};
}
