/*
 * Joins later IP fragments to their datagram's first fragment through two aged tables keyed by
 * datagram: firsts keeps what each first fragment said, and held keeps later fragments that
 * arrived before their first. For each frame, expire runs first, then firstArrived or firstSkipped
 * for a first fragment, or laterArrived for a later one. firstArrived releases the held fragments,
 * completed. laterArrived either completes the record at once, holds it, or gives it up.
 * heldFragments is the total across all held lists, and givenUp accumulates until takeGivenUp.
 */
#include "worker/fragmentjoiner.h"

#include "decode/decodedpacket.h"

#include <cstring>
#include <iterator>
#include <utility>

bool FragmentJoiner::DatagramKey::operator==(const DatagramKey &other) const
{
    return identification == other.identification && protocol == other.protocol && version == other.version
        && source == other.source && destination == other.destination;
}

size_t qHash(const FragmentJoiner::DatagramKey &key, size_t seed)
{
    // Both 16-byte address arrays are hashed in full, so an IPv4 key's zero tail is hashed like
    // any other byte.
    seed = qHashBits(key.source.data(), key.source.size(), seed);
    seed = qHashBits(key.destination.data(), key.destination.size(), seed);
    return qHashMulti(seed, key.identification, key.protocol, key.version);
}

FragmentJoiner::FirstFragment::FirstFragment(const NetworkInformation &record)
    : protocol(record.protocol), sourcePort(record.sourcePort), destinationPort(record.destinationPort),
      icmpType(record.icmpType)
{
}

void FragmentJoiner::FirstFragment::complete(NetworkInformation &later) const
{
    // Only the fields a later fragment lacks are overwritten; its time, length, addresses and
    // direction stay its own.
    later.protocol = protocol;
    later.sourcePort = sourcePort;
    later.destinationPort = destinationPort;
    later.icmpType = icmpType;
}

template <typename Value>
Value *FragmentJoiner::AgedTable<Value>::find(const DatagramKey &key)
{
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->value;
}

template <typename Value>
Value &FragmentJoiner::AgedTable<Value>::replace(const DatagramKey &key, int64_t timeUs)
{
    const auto found = values.find(key);
    // A key already present loses its old place in the age list, so the entry moves to the newest
    // end instead of appearing twice.
    if (found != values.end())
        oldestFirst.erase(found->aged);
    oldestFirst.push_back({key, timeUs});
    Entry &entry = values[key];
    // The entry holds an iterator to its own list node, so take erases that node without a search;
    // std::list iterators stay valid while other nodes come and go.
    entry = Entry{Value(), std::prev(oldestFirst.end())};
    return entry.value;
}

template <typename Value>
bool FragmentJoiner::AgedTable<Value>::take(const DatagramKey &key, Value &value)
{
    const auto found = values.find(key);
    if (found == values.end())
        return false;
    value = std::move(found->value);
    oldestFirst.erase(found->aged);
    values.erase(found);
    return true;
}

template <typename Value>
bool FragmentJoiner::AgedTable<Value>::takeOlderThan(int64_t timeUs, Value &value)
{
    // Only the front is checked because the list is in insertion order: if the oldest is not old
    // enough, none after it is. It takes at most one value per call, so callers loop.
    return !oldestFirst.empty() && oldestFirst.front().timeUs < timeUs && takeOldest(value);
}

template <typename Value>
bool FragmentJoiner::AgedTable<Value>::takeOldest(Value &value)
{
    if (oldestFirst.empty())
        return false;
    // Copied before take, which erases the node that front refers to.
    const DatagramKey key = oldestFirst.front().key;
    return take(key, value);
}

void FragmentJoiner::expire(const DecodedPacket &now)
{
    // A frame captured at 100 s expires everything born before 70 s.
    const int64_t bornBefore = captureTime(now) - lifetimeMicroseconds;
    FirstFragment first;
    // Expired first fragments are simply dropped; nothing counts them.
    while (firsts.takeOlderThan(bornBefore, first)) {
    }
    std::vector<NetworkInformation> fragments;
    // Held fragments that outlive the lifetime are counted as given up.
    while (held.takeOlderThan(bornBefore, fragments))
        giveUp(fragments);
}

void FragmentJoiner::firstSkipped(const DecodedPacket &first)
{
    std::vector<NetworkInformation> waiting;
    // Held fragments of a skipped first are given up now; the skipped marker then gives up later
    // ones as they arrive.
    if (held.take(keyOf(first), waiting))
        giveUp(waiting);
    FirstFragment told;
    told.skipped = true;
    remember(first, std::move(told));
}

void FragmentJoiner::firstArrived(const DecodedPacket &first, const NetworkInformation &record,
                                  std::vector<NetworkInformation> &joined)
{
    FirstFragment told(record);
    std::vector<NetworkInformation> waiting;
    if (held.take(keyOf(first), waiting)) {
        // The count falls by the fragments released, as in giveUp, but without counting them as
        // given up.
        heldFragments -= waiting.size();
        for (NetworkInformation &fragment : waiting) {
            told.complete(fragment);
            joined.push_back(std::move(fragment));
        }
    }
    remember(first, std::move(told));
}

FragmentJoiner::Later FragmentJoiner::laterArrived(const DecodedPacket &later, NetworkInformation &record)
{
    const DatagramKey key = keyOf(later);
    const FirstFragment *first = firsts.find(key);
    if (!first)
        return hold(key, later, record);
    if (first->skipped) {
        // Each later fragment of a skipped datagram is counted once, as it arrives.
        ++givenUp;
        return Later::GivenUp;
    }
    first->complete(record);
    return Later::Joined;
}

void FragmentJoiner::clear()
{
    // Held fragments count as given up before the tables are replaced; givenUp itself survives
    // clear until takeGivenUp.
    givenUp += heldFragments;
    heldFragments = 0;
    held = AgedTable<std::vector<NetworkInformation>>();
    firsts = AgedTable<FirstFragment>();
}

quint64 FragmentJoiner::takeGivenUp()
{
    return std::exchange(givenUp, 0);
}

FragmentJoiner::DatagramKey FragmentJoiner::keyOf(const DecodedPacket &packet)
{
    DatagramKey key;
    if (packet.isIpv4) {
        // An IPv4 address fills the first 4 of the 16 bytes and the rest stay zero; the version
        // keeps such a key apart from an IPv6 key with the same leading bytes.
        std::memcpy(key.source.data(), &packet.source.address, sizeof packet.source.address);
        std::memcpy(key.destination.data(), &packet.destination.address, sizeof packet.destination.address);
        key.version = 4;
    } else {
        key.source = packet.source.ipv6;
        key.destination = packet.destination.ipv6;
        key.version = 6;
    }
    key.identification = packet.fragment.identification;
    key.protocol = packet.fragment.protocol;
    return key;
}

int64_t FragmentJoiner::captureTime(const DecodedPacket &packet)
{
    // 12 s and 345 µs give 12000345.
    return packet.timeSeconds * 1000000 + packet.timeMicroseconds;
}

// An identification used again replaces what its earlier datagram said.
void FragmentJoiner::remember(const DecodedPacket &first, FirstFragment &&told)
{
    const DatagramKey key = keyOf(first);
    FirstFragment oldest;
    // At the cap the oldest first fragment is evicted, but not when the key is already known,
    // since replace then reuses its slot.
    if (firsts.size() == maxDatagrams && !firsts.find(key))
        firsts.takeOldest(oldest);
    // Stamped with this first fragment's capture time, so a reused identification starts a fresh
    // lifetime.
    firsts.replace(key, captureTime(first)) = std::move(told);
}

void FragmentJoiner::giveUp(const std::vector<NetworkInformation> &fragments)
{
    givenUp += fragments.size();
    heldFragments -= fragments.size();
}

FragmentJoiner::Later FragmentJoiner::hold(const DatagramKey &key, const DecodedPacket &later,
                                           NetworkInformation &record)
{
    // At the cap the new fragment is given up instead of evicting held ones.
    if (heldFragments == maxHeldFragments) {
        ++givenUp;
        return Later::GivenUp;
    }
    std::vector<NetworkInformation> *waiting = held.find(key);
    if (!waiting)
        waiting = &held.replace(key, captureTime(later));
    waiting->push_back(std::move(record));
    ++heldFragments;
    return Later::Held;
}
