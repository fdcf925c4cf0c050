#pragma once

#include "resolver/reverselookup.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Netmon;

// CLOCK_MONOTONIC_COARSE: cheap enough to read after every frame, a few
// milliseconds coarse, on steady_clock's epoch.
std::chrono::steady_clock::time_point coarseSteadyNow();

// How the worker, the window and the dialog make their engines, and where the
// worker's host-name look-ups ask. The program uses system(); tests swap in a
// fake capture library or a local DNS server.
struct CaptureServices
{
    std::function<std::unique_ptr<Netmon>()> makeEngine;
    ReverseLookupSettings lookupSettings;
    // Given to ssh before the host for remote captures; the user's own
    // settings belong in ~/.ssh/config.
    std::vector<std::string> sshOptions = {};
    // The capture helper adapters are captured through. Empty: this process
    // opens them itself, as tests with a scripted capture library do.
    std::string captureHelper = {};
    // What times the worker's work done once a second (the library's drop
    // counts, the kept frames' flush); tests move a clock of their own by hand.
    std::function<std::chrono::steady_clock::time_point()> clock = coarseSteadyNow;

    static CaptureServices system();
};
