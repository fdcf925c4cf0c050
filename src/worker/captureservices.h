#pragma once

#include <atomic>
#include <functional>
#include <memory>

class Netmon;
class HostNameResolver;

// How the worker, the window and the dialog make their engines and resolvers.
// The program uses system(); tests swap in a fake capture library or a local
// DNS server.
struct CaptureServices
{
    std::function<std::unique_ptr<Netmon>()> makeEngine;
    std::function<std::unique_ptr<HostNameResolver>(const std::atomic_bool &stopRequested)> makeResolver;

    static CaptureServices system();
};
