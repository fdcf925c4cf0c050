#pragma once

#include "resolver/reverselookup.h"

#include <functional>
#include <memory>

class Netmon;

// How the worker, the window and the dialog make their engines, and where the
// worker's host-name look-ups ask. The program uses system(); tests swap in a
// fake capture library or a local DNS server.
struct CaptureServices
{
    std::function<std::unique_ptr<Netmon>()> makeEngine;
    ReverseLookupSettings lookupSettings;

    static CaptureServices system();
};
