#pragma once

#include "decode/decodedpacket.h"

#include <cstdint>

// Link types by their registry numbers, as the capture library reports them.
constexpr int linkTypeEthernet = 1;

// Decodes one frame of the given link type into packet, which it resets
// first. capturedLength is the number of bytes at data, length the frame's
// length on the wire; nothing past capturedLength is ever read. A frame that
// ends before a field it needs comes back invalid, with the fields read up to
// there filled; so does one whose length is below capturedLength or above
// 1 MiB, and every frame of a link type canDecodeLinkType refuses. Its
// skipReason says which.
bool decodeFrame(int linkType, const uint8_t *data, uint32_t capturedLength, uint32_t length, DecodedPacket &packet);
bool canDecodeLinkType(int linkType);
// Clears every field, as decodeFrame does before it reads.
void resetPacket(DecodedPacket &packet);
