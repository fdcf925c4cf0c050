#pragma once

#include "attribution/flowkey.h"
#include "records/records.h"

#include <optional>

// The flow of a TCP or UDP record seen from this machine's end: the end an
// adapter of this machine sent or received it at is local, and when it did
// both (loopback), the flow has a socket at each end. None for other
// protocols, and for frames that only passed by.
std::optional<FlowKey> localFlowKey(const NetworkInformation& record);
