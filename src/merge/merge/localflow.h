#pragma once

#include "attribution/askedflows.h"
#include "attribution/attributor.h"
#include "attribution/flowkey.h"
#include "records/records.h"

#include <optional>

// The flow of a TCP or UDP record seen from this machine's end: the end an
// adapter of this machine sent or received it at is local, and when it did
// both (loopback), the flow has a socket at each end. None for other
// protocols, and for frames that only passed by.
std::optional<FlowKey> localFlowKey(const NetworkInformation& record);

// Asks about each flow with an end on this machine at the first frame a live
// capture reads of it, while a short-lived program still holds its socket.
// Use from the capture thread: it never waits, and costs the same per frame
// whatever the traffic (a request past the attributor's bound is dropped
// and counted there).
class FirstFrameRequests
{
public:
    explicit FirstFrameRequests(Attributor& attributor) : attributor(attributor) { }

    void recordCaptured(const NetworkInformation& record);

private:
    Attributor& attributor;
    AskedFlows asked;
};
