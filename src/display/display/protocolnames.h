#pragma once

#include <cstdint>

// The IANA keyword of an IP protocol number ("GRE", "SCTP", "ESP"), for the
// protocols a capture meets beside TCP, UDP and ICMP; null for the others.
const char* ipProtocolName(uint16_t number);
