#pragma once

#include <pcap/pcap.h> // types only: the library itself is loaded at run time

// The capture library's entry points as one CaptureLibrary resolved them. The
// optional ones may be null: each gates one feature, never the whole load.
struct CaptureEntryPoints
{
    decltype(&::pcap_findalldevs) findalldevs = nullptr;
    decltype(&::pcap_freealldevs) freealldevs = nullptr;
    decltype(&::pcap_open_live) open_live = nullptr;
    decltype(&::pcap_next_ex) next_ex = nullptr;
    decltype(&::pcap_sendpacket) sendpacket = nullptr;
    decltype(&::pcap_close) close = nullptr;

    decltype(&::pcap_breakloop) breakloop = nullptr;
    decltype(&::pcap_stats) stats = nullptr;
    decltype(&::pcap_geterr) geterr = nullptr;
    decltype(&::pcap_datalink) datalink = nullptr;
    decltype(&::pcap_datalink_val_to_name) datalink_val_to_name = nullptr;
    decltype(&::pcap_compile) compile = nullptr;
    decltype(&::pcap_setfilter) setfilter = nullptr;
    decltype(&::pcap_freecode) freecode = nullptr;
    decltype(&::pcap_open_offline) open_offline = nullptr;
    decltype(&::pcap_fopen_offline) fopen_offline = nullptr;
    decltype(&::pcap_setnonblock) setnonblock = nullptr;
    decltype(&::pcap_get_selectable_fd) get_selectable_fd = nullptr;
    decltype(&::pcap_offline_filter) offline_filter = nullptr;

    // Opening in steps, for the options pcap_open_live has no room for.
    decltype(&::pcap_create) create = nullptr;
    decltype(&::pcap_set_snaplen) set_snaplen = nullptr;
    decltype(&::pcap_set_promisc) set_promisc = nullptr;
    decltype(&::pcap_set_timeout) set_timeout = nullptr;
    decltype(&::pcap_set_buffer_size) set_buffer_size = nullptr;
    decltype(&::pcap_activate) activate = nullptr;
    decltype(&::pcap_statustostr) statustostr = nullptr;
};
