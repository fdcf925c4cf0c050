#pragma once

#include "resolver/reverselookup.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Netmon;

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

    static CaptureServices system();
};
