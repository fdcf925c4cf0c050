#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// Two network namespaces of this test process joined by a veth pair:
//
//   namespace "first" [interface first.interface] <==veth==> [second.interface] namespace "second"
//
// Each end gets the IPv4 address and hardware address asked for; IPv6 is off
// in both namespaces, so nothing is sent on the link unless a test sends it
// (or turns IPv6 on for an end with addIpv6Address).
// Everything lives inside the two namespaces, so traffic never leaves them,
// and the destructor deletes both (which also removes the veth pair). Names
// carry the process id, so parallel test processes do not collide; leftovers
// of a process that died are swept away by the next fixture.
//
// To capture on an end, enter its namespace on the calling thread with
// enter(): interface look-ups (getifaddrs) and sockets made while inside
// belong to that namespace, and a capture or socket opened there keeps working
// after the thread has left. Threads started while inside start in the
// namespace too. Needs root: check canRun() first and QSKIP with skipReason().
//
//   NetnsPair net({"10.77.0.1", "02:00:00:00:00:01"}, {"10.77.0.2", "02:00:00:00:00:02"});
//   QVERIFY2(net.isReady(), qPrintable(net.error()));
//   { auto inside = net.enter(NetnsPair::First); engine.openLive(); }
//   net.run(NetnsPair::Second, {"ping", "-c", "1", "10.77.0.1"});
class NetnsPair
{
public:
    enum Side { First, Second };

    struct End
    {
        QString address;     // IPv4, dotted decimal
        QString hardwareAddress; // "02:00:00:00:00:01"
    };

    // Restores the thread's previous namespace when it goes out of scope.
    class Entered
    {
    public:
        explicit Entered(const QString &namespaceName);
        ~Entered();
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;
        bool isInside() const { return inside; }

    private:
        int previous = -1;
        bool inside = false;
    };

    NetnsPair(const End &first, const End &second, int prefixLength = 24);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    static bool canRun();
    static QString skipReason();

    bool isReady() const { return ready; }
    QString error() const { return errorText; }

    QString namespaceName(Side side) const;
    QString interfaceName(Side side) const;
    const End &end(Side side) const { return side == First ? firstEnd : secondEnd; }

    std::unique_ptr<Entered> enter(Side side) const;
    // Runs a program inside a namespace and waits for it; returns its exit
    // code, or -1 when it did not start or finish within timeoutMs.
    int run(Side side, const QStringList &command, QString *output = nullptr, int timeoutMs = 10000) const;
    // The interface's flags word from sysfs as seen inside its namespace.
    unsigned interfaceFlags(Side side) const;
    // Turns IPv6 on for one end and gives it an address with its prefix
    // ("fd00::1/64"), usable at once: no duplicate address detection. IPv6
    // then also sends its own frames (neighbour discovery, multicast reports).
    bool addIpv6Address(Side side, const QString &address);
    // Sends one whole Ethernet frame, exactly these bytes, out of one end.
    bool sendFrame(Side side, const std::vector<uint8_t> &frame) const;

private:
    bool setUp(int prefixLength);
    bool ip(const QStringList &arguments);
    static void sweepLeftovers();

    End firstEnd;
    End secondEnd;
    QString prefix;
    bool ready = false;
    QString errorText;
};
