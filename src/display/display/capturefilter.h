#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Capture filters in libpcap's syntax (tcpdump's) that select a host's or a
// table row's frames. Address texts are the table's own.
std::string hostCaptureFilter(const std::string& address);

// The frames of one protocol between two hosts; for TCP and UDP also on one of
// the ports (either side). A row's port cells may hold ports its pair shares
// with another row, so the filter can take in a few frames of that row too.
// Ports in runs become port ranges; past portTermLimit terms the ports are
// left out, keeping the filter small enough to compile.
std::string conversationCaptureFilter(uint16_t protocol, bool ipv6, const std::string& addressA,
                                      const std::string& addressB, std::vector<uint16_t> ports);

constexpr size_t portTermLimit = 64;
