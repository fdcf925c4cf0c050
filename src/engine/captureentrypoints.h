#pragma once

#include <pcap/pcap.h> // types only: the library itself is loaded at run time

// The capture library's entry points as one engine resolved them.
struct CaptureEntryPoints
{
    decltype(&::pcap_findalldevs) findalldevs = nullptr;
    decltype(&::pcap_freealldevs) freealldevs = nullptr;
    decltype(&::pcap_open_live) open_live = nullptr;
    decltype(&::pcap_next_ex) next_ex = nullptr;
    decltype(&::pcap_sendpacket) sendpacket = nullptr;
    decltype(&::pcap_close) close = nullptr;
    decltype(&::pcap_breakloop) breakloop = nullptr; // optional
};
