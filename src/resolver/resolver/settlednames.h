#pragma once

#include "conversations/ipaddress.h"

#include <mutex>
#include <string>
#include <unordered_map>

// The text to show for each address whose look-up has ended in this capture
// run: a host name, or the address itself. The resolver thread writes it, the
// window's thread reads it while taking records; an entry never changes once
// written, so a late answer cannot rename a host that rows already show.
// Kept by the address's bytes, so that the records, which carry no texts,
// are looked up without writing their addresses out; a text that is no
// address settles as well, by its text, so that every request settles.
class SettledNames
{
public:
    // False when address had settled already; the first text stays.
    bool settle(const std::string &address, const std::string &text);
    bool find(const std::string &address, std::string &text) const;
    void clear();

    // For a batch of look-ups under one lock: findLocked while holding lock().
    std::unique_lock<std::mutex> lock() const;
    const std::string *findLocked(const IpAddress &address) const;

    static bool parse(const std::string &text, IpAddress &address);

private:
    struct Hash
    {
        size_t operator()(const IpAddress &address) const { return size_t(indexHash(address)); }
    };

    mutable std::mutex mutex;
    std::unordered_map<IpAddress, std::string, Hash> texts;
    std::unordered_map<std::string, std::string> notAddresses;
};
