#pragma once

#include "records/records.h"

#include <QHash>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct DecodedPacket;

// Puts the later fragments of an IP datagram, which carry no transport
// header, into the conversation of the datagram's first fragment: a later
// fragment's record takes the protocol, ports and ICMP message of its first,
// so that the table merges it into the same row without changing the row's
// ports or direction. A datagram is known by its addresses, protocol and
// identification; what its first fragment said is kept for the lifetime.
//
// A later fragment that comes before its first is held until the first
// comes, for at most the lifetime from the datagram's first held fragment,
// and at most maxHeldFragments of them in all. Fragments whose first was
// skipped, and held ones whose time or room ran out, are given up, to be
// counted as skipped. Times are the frames' capture times.
//
// Each call costs the same however many datagrams are known or held and
// whatever the traffic: both tables are bounded, looked up by hash and aged
// out oldest first, never scanned; releasing held fragments costs each one once.
class FragmentJoiner
{
public:
    static constexpr std::size_t maxDatagrams = 4096;
    static constexpr std::size_t maxHeldFragments = 4096;
    static constexpr int64_t lifetimeMicroseconds = 30000000;

    enum class Later { Joined, Held, GivenUp };

    // Gives up whatever has outlived the lifetime at the frame's capture
    // time; call it before handing over each frame.
    void expire(const DecodedPacket &now);
    // A first fragment that is no frame a row holds: its later fragments are
    // given up, those held and those still to come.
    void firstSkipped(const DecodedPacket &first);
    // A first fragment and its record: appends the records of the datagram's
    // held later fragments to joined, completed from it.
    void firstArrived(const DecodedPacket &first, const NetworkInformation &record,
                      std::vector<NetworkInformation> &joined);
    // A later fragment and its record. Joined: the record now carries its
    // datagram's protocol and ports. Held: the record was taken, and comes
    // back through firstArrived. GivenUp: it counts as skipped.
    Later laterArrived(const DecodedPacket &later, NetworkInformation &record);
    // The end of a run: every held fragment is given up, every datagram forgotten.
    void clear();
    // Fragments given up since the last call.
    quint64 takeGivenUp();

    struct DatagramKey
    {
        std::array<uint8_t, 16> source{};
        std::array<uint8_t, 16> destination{};
        uint32_t identification = 0;
        uint8_t protocol = 0;
        uint8_t version = 0;
        bool operator==(const DatagramKey &other) const;
    };

private:
    // What a first fragment tells its later ones.
    struct FirstFragment
    {
        FirstFragment() = default;
        explicit FirstFragment(const NetworkInformation &record);
        void complete(NetworkInformation &later) const;

        bool skipped = false;
        uint16_t protocol = 0;
        uint16_t sourcePort = 0;
        uint16_t destinationPort = 0;
        uint8_t icmpType = 0;
    };

    // Values by datagram with the capture time each came at, aged out oldest first.
    template <typename Value>
    class AgedTable
    {
    public:
        Value *find(const DatagramKey &key);
        // A fresh value, the newest, in place of any the key had.
        Value &replace(const DatagramKey &key, int64_t timeUs);
        bool take(const DatagramKey &key, Value &value);
        bool takeOlderThan(int64_t timeUs, Value &value);
        bool takeOldest(Value &value);
        std::size_t size() const { return values.size(); }

    private:
        struct Aged
        {
            DatagramKey key;
            int64_t timeUs;
        };
        struct Entry
        {
            Value value;
            typename std::list<Aged>::iterator aged;
        };

        QHash<DatagramKey, Entry> values;
        std::list<Aged> oldestFirst;
    };

    static DatagramKey keyOf(const DecodedPacket &packet);
    static int64_t captureTime(const DecodedPacket &packet);
    void remember(const DecodedPacket &first, FirstFragment &&told);
    void giveUp(const std::vector<NetworkInformation> &fragments);
    Later hold(const DatagramKey &key, const DecodedPacket &later, NetworkInformation &record);

    AgedTable<FirstFragment> firsts;
    AgedTable<std::vector<NetworkInformation>> held;
    std::size_t heldFragments = 0;
    quint64 givenUp = 0;
};

size_t qHash(const FragmentJoiner::DatagramKey &key, size_t seed);
