#pragma once

#include "engine/netmon.h"
#include "worker/captureservices.h"

#include "inventory/scriptedadapters.h"

#include <chrono>
#include <memory>
#include <string>

// A window whose one adapter does not exist: nothing is captured. Names are
// asked of a closed local port, so test traffic never leaves the machine.
inline CaptureServices noCapture()
{
    return {[] {
                return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                                ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
            },
            ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)}};
}
