/*
 * Tests the capture engine against real traffic on a veth pair between two network namespaces,
 * plus a few extra pairs and a tun device that single tests make for themselves. Each test builds
 * an engine with the calling thread inside the first namespace and opens its capture there. It
 * then makes traffic from the second namespace with sockets, ping, raw frames or injected IP, and
 * checks the decoded packets. Reads run either on a Reader's own thread, which keeps valid packets
 * under a mutex for polling, or on the test thread under a WakeUpLater watchdog. The engine's
 * wakeUp call is what ends a waiting read in both cases.
 */
#include "decode/decodedtext.h"
#include "engine/keptframesfile.h"
#include "engine/netmon.h"
#include "netnspair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The two ends of the shared pair: the engine captures on the first, and traffic comes from the
// second.
const NetnsPair::End captureEnd{"10.231.0.1", "02:6c:78:00:00:01"};
const NetnsPair::End peerEnd{"10.231.0.2", "02:6c:78:00:00:02"};
// The same hardware addresses in the upper-case, dash-separated form that macText gives, so they
// can be compared as strings.
const std::string captureMac = "02-6C-78-00-00-01";
const std::string peerMac = "02-6C-78-00-00-02";
constexpr uint16_t tcpPort = 40123;
constexpr uint16_t udpPort = 40124;
// framesReceivedBeforeTheStopAreStillRead also uses floodPort + 1, so that value must stay clear
// of the other ports.
constexpr uint16_t floodPort = 40125;
// Ethernet, IPv4 and a TCP header with the time stamp option Linux sends on
// every segment of a connection that agreed on it.
constexpr uint32_t tcpSegmentOverhead = 14 + 20 + 20 + 12;

// Zero-initialising first leaves every field that is not set, such as the padding, at zero; the
// port goes in network byte order through htons.
sockaddr_in endpoint(const QString &address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    return a;
}

// Flow information and scope id stay zero, which is enough for the unique-local addresses these
// tests use.
sockaddr_in6 endpoint6(const QString &address, uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, address.toLatin1().constData(), &a.sin6_addr);
    return a;
}

// A socket of the namespace, closed with this object.
class Socket
{
public:
    // The socket is made while the guard from enter holds the thread in the chosen namespace, and
    // it stays in that namespace after the guard goes. If entering fails, fd is -1, so the
    // following bind, connect or send fails and the test's check reports it. SOCK_CLOEXEC keeps
    // the descriptor out of the ping and ip processes the tests start.
    Socket(const NetnsPair &net, NetnsPair::Side side, int type, int family = AF_INET)
    {
        auto inside = net.enter(side);
        fd = inside->isInside() ? socket(family, type | SOCK_CLOEXEC, 0) : -1;
    }
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // The template takes the concrete address type, so sizeof gives the right length for both
    // sockaddr_in and sockaddr_in6.
    template <typename Address>
    bool bindTo(const Address &a) const
    {
        return bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }
    template <typename Address>
    bool connectTo(const Address &a) const
    {
        return ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }

    int fd = -1;
};

// Reads with the engine on a thread of its own until stopped or the capture
// ends, keeping the valid records.
class Reader
{
public:
    // The thread is the last member, so the engine reference, the flags, the mutex and the vector
    // are all built before run starts on it. Keep it declared last.
    explicit Reader(Netmon &engine) : engine(engine), thread([this] { run(); }) { }
    // The destructor stops and joins, so a Reader declared after its engine is gone before the
    // engine, and the engine is never read after it is destroyed.
    ~Reader() { stop(); }

    // Polls every 10 ms. On a false return the reading thread is still running.
    bool waitUntilEnded(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!ended) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // stopping is set before the wake-up, so the loop in run sees it as soon as the woken read
    // returns. joinable makes a second call, such as the destructor's after an explicit stop, do
    // nothing.
    void stop()
    {
        stopping = true;
        engine.wakeUp();
        if (thread.joinable())
            thread.join();
    }

    // The do-while tries at least once, even with no time left. It searches everything kept so
    // far, so successive waitFor calls need not follow the order in which the frames arrived.
    bool waitFor(const std::function<bool(const DecodedPacket &)> &match, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        do {
            if (find(match))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (!deadline.hasExpired());
        return false;
    }

    bool find(const std::function<bool(const DecodedPacket &)> &match)
    {
        return count(match) > 0;
    }

    // The match runs while the mutex is held, so it must not call back into this Reader.
    long count(const std::function<bool(const DecodedPacket &)> &match)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return long(std::count_if(packets.begin(), packets.end(), match));
    }

private:
    // The loop ends on the stop flag or when nextPacket returns false, whether from a wake-up, a
    // capture that ended or an error. The one DecodedPacket is reused, and each kept record is a
    // copy pushed into the vector.
    void run()
    {
        DecodedPacket packet;
        while (!stopping && engine.nextPacket(packet)) {
            if (!packet.valid)
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            packets.push_back(packet);
        }
        // Set on every way out of the loop, which is what waitUntilEnded watches for.
        ended = true;
    }

    Netmon &engine;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::vector<DecodedPacket> packets;
    std::thread thread;
};

// Wakes the engine after a while, so that reads on the test's own thread end
// even when the frames they wait for never come.
class WakeUpLater
{
public:
    // The task polls dismissed every 10 ms and then calls wakeUp, both on timeout and after
    // dismiss. dismissed is declared before the future, so it is initialised before the task reads
    // it.
    WakeUpLater(Netmon &engine, int ms)
        : waiting(std::async(std::launch::async, [this, &engine, ms] {
              QDeadlineTimer deadline(ms);
              while (!dismissed && !deadline.hasExpired())
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              engine.wakeUp();
          }))
    {
    }
    ~WakeUpLater() { dismiss(); }

    // Waiting for the task keeps the engine reference valid until the task is done. The destructor
    // calls this again, and a second wait on a finished future returns at once.
    void dismiss()
    {
        dismissed = true;
        waiting.wait();
    }

private:
    std::atomic<bool> dismissed{false};
    std::future<void> waiting;
};

// An engine whose adapter inventory is that of the pair's first namespace.
std::unique_ptr<Netmon> engineIn(const NetnsPair &pair)
{
    // The engine is built while the thread is inside the namespace, so it lists that namespace's
    // adapters. The result is null when entering fails, and each test checks it with QVERIFY.
    auto inside = pair.enter(NetnsPair::First);
    return inside->isInside() ? std::make_unique<Netmon>(std::string()) : nullptr;
}

// Opens the engine's capture from inside the first namespace, where its
// adapter is; the library's reason when that fails.
std::string openInside(Netmon &engine, const NetnsPair &pair)
{
    // An empty string means success, so QCOMPARE against std::string() prints the library's reason
    // when the open fails.
    auto inside = pair.enter(NetnsPair::First);
    return engine.openLive() ? std::string() : engine.getLastError();
}

// Addresses are compared as text, and the family flag comes first so that an IPv6 packet never
// matches a dotted IPv4 string.
bool between(const DecodedPacket &p, const char *source, const char *destination)
{
    return p.isIpv4 && sourceText(p) == source && destinationText(p) == destination;
}

bool between6(const DecodedPacket &p, const char *source, const char *destination)
{
    return p.isIpv6 && sourceText(p) == source && destinationText(p) == destination;
}

// A tun device in the namespace the calling thread is in, attached to this
// object: what is written to it arrives on the device as raw IP.
class TunDevice
{
public:
    // The request is zeroed and strncpy copies at most IFNAMSIZ - 1 bytes, so the name always ends
    // in a zero. IFF_NO_PI makes each write a bare IP packet, with no packet-information prefix.
    // When the ioctl fails the descriptor is closed and isOpen reports false.
    explicit TunDevice(const QString &name)
    {
        fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, name.toLocal8Bit().constData(), IFNAMSIZ - 1);
        if (fd >= 0 && ioctl(fd, TUNSETIFF, &request) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~TunDevice()
    {
        if (fd >= 0)
            close(fd);
    }
    TunDevice(const TunDevice &) = delete;
    TunDevice &operator=(const TunDevice &) = delete;

    bool isOpen() const { return fd >= 0; }
    bool inject(const std::vector<uint8_t> &packet) const
    {
        // True only if the whole packet goes out in one write.
        return write(fd, packet.data(), packet.size()) == ssize_t(packet.size());
    }

private:
    int fd = -1;
};

// A UDP datagram with a four-byte payload; no checksums, since the capture
// sees it before the IP layer looks at it.
std::vector<uint8_t> udpOverIpv4(uint16_t port)
{
    // The port is written high byte first, in network order. Every other byte is fixed, so every
    // call gives the same datagram apart from the port.
    return {0x45, 0, 0, 32, 0, 0, 0, 0, 64, 17, 0, 0, 10, 237, 0, 2, 10, 237, 0, 1,
            0x9c, 0x40, uint8_t(port >> 8), uint8_t(port), 0, 12, 0, 0, 'p', 'i', 'n', 'g'};
}

// The header start is followed by two addresses that differ only in their last byte, and then the
// UDP part, with the port high byte first. reserve sizes the vector for 8 + 2 × 16 + 12 = 52
// bytes, the length the tests expect for this packet.
std::vector<uint8_t> udpOverIpv6(uint16_t port)
{
    const auto address = [](uint8_t last) {
        return std::array<uint8_t, 16>{0xfd, 0x6c, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
    };
    const uint8_t header[8] = {0x60, 0, 0, 0, 0, 12, 17, 64};
    const uint8_t udp[12] = {0x9c, 0x40, uint8_t(port >> 8), uint8_t(port), 0, 12, 0, 0, 'p', 'o', 'n', 'g'};
    std::vector<uint8_t> packet;
    packet.reserve(sizeof header + 32 + sizeof udp);
    packet.insert(packet.end(), std::begin(header), std::end(header));
    // The order 2 then 1 puts the ...::2 address before the ...::1 address, which the tests match
    // as source and destination.
    for (uint8_t last : {2, 1}) {
        const std::array<uint8_t, 16> bytes = address(last);
        packet.insert(packet.end(), bytes.begin(), bytes.end());
    }
    packet.insert(packet.end(), std::begin(udp), std::end(udp));
    return packet;
}

} // namespace

// Real libpcap on a veth pair between two network namespaces that the test
// makes and removes; the engine works inside the first one.
class tst_NetmonCapture : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase before the test slots, then the test slots in the order they are
    // declared here, and cleanupTestCase last.
    void initTestCase();
    void cleanupTestCase();
    void inventoryListsTheVethEnd();
    void decodesRealTraffic();
    void wakeUpEndsQuietRead();
    void framesReceivedBeforeTheStopAreStillRead();
    void removedAdapterEndsTheCapture();
    void framesNotReadInTimeAreCountedAsDropped();
    void refusalForLackOfRightsSaysHowToGrantThem();
    void adapterNameIsKeptByteForByte();
    void decodesIpv6Traffic();
    void decodesTaggedFrames();
    void decodesRawIpOfATunDevice();
    void captureFilterPassesOnlyWhatItNames();
    void refusedCaptureFilterStartsNoCapture_data();
    void refusedCaptureFilterStartsNoCapture();
    void keptFramesAreReadBackByTcpdump();

private:
    std::unique_ptr<Netmon> engineInside();

    // The shared pair for all tests. It stays null when initTestCase skips.
    std::unique_ptr<NetnsPair> net;
};

void tst_NetmonCapture::initTestCase()
{
    // Without the rights or tools to make namespaces, every test in the case is skipped.
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    // A pair that is not ready fails initTestCase, and then no test slot runs.
    QVERIFY2(net->isReady(), qPrintable(net->error()));
}

void tst_NetmonCapture::cleanupTestCase()
{
    // Dropping the pair removes its namespaces before the program exits.
    net.reset();
}

std::unique_ptr<Netmon> tst_NetmonCapture::engineInside()
{
    return engineIn(*net);
}

// The engine is built with an empty interface name and is expected to choose the veth end by
// itself.
void tst_NetmonCapture::inventoryListsTheVethEnd()
{
    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(engine->getLastError(), std::string());
    const std::string veth = net->interfaceName(NetnsPair::First).toStdString();
    QCOMPARE(engine->getInterface(), veth);
    std::vector<NetworkAdapter> adapters;
    {
        // The inventory is read with the thread inside the first namespace, the same as when the
        // engine was built.
        auto inside = net->enter(NetnsPair::First);
        adapters = engine->getAdapters();
    }
    auto it = std::find_if(adapters.begin(), adapters.end(), [&](const NetworkAdapter &a) { return a.id == veth; });
    QVERIFY(it != adapters.end());
    QCOMPARE(it->ipAddress, std::string("10.231.0.1"));
    QCOMPARE(it->macAddress, captureMac);
    QCOMPARE(it->description, std::string("Virtual adapter (veth)"));
    QVERIFY(it->active);
}

// Promiscuous mode is set before the open. The flag must appear on the interface while the capture
// is open and be gone after closeLive.
void tst_NetmonCapture::decodesRealTraffic()
{
    auto engine = engineInside();
    QVERIFY(engine);
    engine->setPromiscuousMode(true);
    QCOMPARE(openInside(*engine, *net), std::string());
    QVERIFY(net->interfaceFlags(NetnsPair::First) & IFF_PROMISC);
    // The Reader starts after the open succeeded, so its first read is on an open capture.
    Reader reader(*engine);

    QString output;
    // The ping is the first traffic here, so the peer must resolve the capture end's address
    // first. The ARP request and reply checked below come from that.
    QVERIFY2(net->run(NetnsPair::Second, {"ping", "-c", "1", "-W", "5", captureEnd.address}, &output) == 0,
             qPrintable(output));

    Socket listener(*net, NetnsPair::First, SOCK_STREAM);
    QVERIFY(listener.bindTo(endpoint(captureEnd.address, tcpPort)));
    QVERIFY(listen(listener.fd, 1) == 0);
    Socket client(*net, NetnsPair::Second, SOCK_STREAM);
    QVERIFY(client.connectTo(endpoint(captureEnd.address, tcpPort)));
    // A 1000-byte payload fits in one segment, whose captured length is tcpSegmentOverhead + 1000
    // = 66 + 1000 = 1066 bytes.
    const std::string payload(1000, 'x');
    QCOMPARE(send(client.fd, payload.data(), payload.size(), 0), ssize_t(payload.size()));
    const int accepted = accept(listener.fd, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    std::string received(payload.size(), '\0');
    // MSG_WAITALL returns only once all 1000 bytes have arrived, so the segment has crossed the
    // wire before the checks run.
    QCOMPARE(recv(accepted, &received[0], received.size(), MSG_WAITALL), ssize_t(payload.size()));
    // The accepted descriptor is not held by a Socket, so it is closed by hand.
    close(accepted);

    Socket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(endpoint(captureEnd.address, udpPort)));
    Socket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(endpoint(captureEnd.address, udpPort)));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send(sender.fd, "datagram", 8, 0), ssize_t(8));

    // In these checks isLocal marks the capture end's own address. The peer's address and the
    // broadcast address are not local.
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return p.isArp && ipv4Text(p.arpSender) == "10.231.0.2" && ipv4Text(p.arpTarget) == "10.231.0.1" && macText(p.sourceMac) == peerMac
            && !p.sourceMac.isLocal && macText(p.destinationMac) == "FF-FF-FF-FF-FF-FF" && !p.destinationMac.isLocal;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return p.isArp && ipv4Text(p.arpSender) == "10.231.0.1" && macText(p.sourceMac) == captureMac && p.sourceMac.isLocal;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between(p, "10.231.0.2", "10.231.0.1") && p.ip.isIcmp && icmpName(p) == "Echo Request"
            && macText(p.destinationMac) == captureMac && p.destinationMac.isLocal && !p.sourceMac.isLocal;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between(p, "10.231.0.1", "10.231.0.2") && p.ip.isIcmp && icmpName(p) == "Echo Reply";
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between(p, "10.231.0.2", "10.231.0.1") && p.ip.isTcp && p.ports.destination == tcpPort
            && p.length == tcpSegmentOverhead + 1000;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Any segment back from the listening port will do, such as an acknowledgement.
        return between(p, "10.231.0.1", "10.231.0.2") && p.ip.isTcp && p.ports.source == tcpPort;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Ethernet 14 + IPv4 20 + UDP 8 + an 8-byte payload = 50.
        return between(p, "10.231.0.2", "10.231.0.1") && p.ip.isUdp && p.ports.destination == udpPort
            && p.length == 14 + 20 + 8 + 8;
    }));

    reader.stop();
    engine->closeLive();
    QVERIFY(!(net->interfaceFlags(NetnsPair::First) & IFF_PROMISC));
}

// On a quiet adapter the library's read waits for a first frame however long
// it takes; the wake-up is what lets a capture stop.
void tst_NetmonCapture::wakeUpEndsQuietRead()
{
    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, *net), std::string());
    DecodedPacket packet;
    // Any value other than 0 works here: the check at the end shows that the woken read reset the
    // length to 0.
    packet.length = 1;
    // The read runs on another thread, because the test thread must stay free to call wakeUp.
    auto read = std::async(std::launch::async, [&] { return engine->nextPacket(packet); });
    // Longer than the read time-out: the read is still waiting, the wake-up ends it.
    QVERIFY(read.wait_for(std::chrono::milliseconds(1500)) == std::future_status::timeout);
    engine->wakeUp();
    QVERIFY(read.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    // A woken read returns false but sets no error: a wake-up is not a failure.
    QVERIFY(!read.get());
    QCOMPARE(engine->getLastError(), std::string());
    QVERIFY(!packet.valid);
    QCOMPARE(packet.length, 0u);
}

// The frames wait in a buffer block the kernel has not handed over yet when
// the stop comes: the reads still return each of them, and then end, before
// any frame sent after the stop.
void tst_NetmonCapture::framesReceivedBeforeTheStopAreStillRead()
{
    constexpr int before = 300;
    constexpr uint16_t afterPort = floodPort + 1;
    const QString peerVeth = net->interfaceName(NetnsPair::Second);
    // No address resolution: the datagrams are all there is on the wire.
    QVERIFY(net->run(NetnsPair::Second, {"ip", "neigh", "replace", captureEnd.address, "lladdr",
                                          captureEnd.hardwareAddress, "dev", peerVeth, "nud", "permanent"}) == 0);
    // Bound receivers make the capture end accept the datagrams instead of answering them with
    // unreachable replies.
    Socket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(endpoint(captureEnd.address, floodPort)));
    Socket afterReceiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(afterReceiver.bindTo(endpoint(captureEnd.address, afterPort)));
    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, *net), std::string());

    Socket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(endpoint(captureEnd.address, floodPort)));
    for (int i = 0; i < before; ++i)
        QCOMPARE(send(sender.fd, "before", 6, 0), ssize_t(6));
    // This wake-up is the stop. The 300 datagrams sent before it must still be read, and the 5
    // sent after it must not.
    engine->wakeUp();
    Socket afterSender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(afterSender.connectTo(endpoint(captureEnd.address, afterPort)));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(send(afterSender.fd, "after", 5, 0), ssize_t(5));

    // If fewer frames come, the watchdog ends the loop after 10 seconds, and the counts then fail
    // the comparisons.
    WakeUpLater watchdog(*engine, 10000);
    int received = 0;
    int afterStop = 0;
    DecodedPacket packet;
    while (engine->nextPacket(packet)) {
        // Each bool adds 0 or 1 to the count.
        received += packet.captured && packet.ip.isUdp && packet.ports.destination == floodPort;
        afterStop += packet.captured && packet.ip.isUdp && packet.ports.destination == afterPort;
    }
    watchdog.dismiss();
    QCOMPARE(engine->getLastError(), std::string());
    QCOMPARE(received, before);
    QCOMPARE(afterStop, 0);
    CaptureStatistics stats;
    QVERIFY(engine->readStatistics(stats));
    // No drops means all 300 datagrams fitted in the buffer, so the count of 300 covers every
    // frame before the stop.
    QCOMPARE(stats.dropped, uint64_t(0));
    engine->closeLive();
}

// The adapter going away ends the capture with the library's words for it,
// once: the reader stops instead of reading failure after failure.
void tst_NetmonCapture::removedAdapterEndsTheCapture()
{
    // A pair of its own, since its veth end is deleted and the shared pair must stay whole for the
    // other tests.
    NetnsPair doomed({"10.232.0.1", "02:6c:78:00:01:01"}, {"10.232.0.2", "02:6c:78:00:01:02"});
    QVERIFY2(doomed.isReady(), qPrintable(doomed.error()));
    std::unique_ptr<Netmon> engine = engineIn(doomed);
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, doomed), std::string());
    Reader reader(*engine);
    QString output;
    QVERIFY2(doomed.run(NetnsPair::First, {"ip", "link", "delete", doomed.interfaceName(NetnsPair::First)}, &output) == 0,
             qPrintable(output));
    // Within 5 seconds of the link going away, the Reader's loop must have ended by itself,
    // without a stop.
    QVERIFY(reader.waitUntilEnded(5000));
    QCOMPARE(engine->getLastError(), std::string("The interface disappeared"));
    // Ended for good: a further read fails without waiting, its words
    // unchanged. The wait for it is a watchdog.
    DecodedPacket packet;
    // The read runs on another thread so that a hanging read can be woken. The future from
    // std::async blocks in its destructor until the task ends.
    auto read = std::async(std::launch::async, [&] { return engine->nextPacket(packet); });
    const bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The wake-up only frees a read that hung, so the future's destructor does not hang the test
    // when the check below fails.
    if (!returned)
        engine->wakeUp();
    QVERIFY(returned);
    QVERIFY(!read.get());
    QCOMPARE(engine->getLastError(), std::string("The interface disappeared"));
}

// Frames that arrive while nobody reads overflow the library's buffer; the
// drops it reports account for every frame sent that the engine did not hand out.
void tst_NetmonCapture::framesNotReadInTimeAreCountedAsDropped()
{
    // With no one reading, 20000 datagrams of 1000 bytes are expected to overflow the buffer in
    // part, and the checks below require some drops but not all.
    constexpr int sent = 20000;
    const QString peerVeth = net->interfaceName(NetnsPair::Second);
    // No address resolution and no unreachable replies: the flood is all there is on the wire.
    QVERIFY(net->run(NetnsPair::Second, {"ip", "neigh", "replace", captureEnd.address, "lladdr",
                                          captureEnd.hardwareAddress, "dev", peerVeth, "nud", "permanent"}) == 0);
    Socket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(endpoint(captureEnd.address, floodPort)));

    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, *net), std::string());
    Socket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(endpoint(captureEnd.address, floodPort)));
    const std::string datagram(1000, 'f');
    for (int i = 0; i < sent; ++i)
        QCOMPARE(send(sender.fd, datagram.data(), datagram.size(), 0), ssize_t(datagram.size()));

    CaptureStatistics stats;
    QVERIFY(engine->readStatistics(stats));
    // received counts every frame that reached the capture, dropped frames included.
    QCOMPARE(stats.received, uint64_t(sent));
    QVERIFY(stats.dropped > 0);
    QVERIFY(stats.dropped < uint64_t(sent));

    // Exactly the frames not dropped are there to read; a watchdog ends the
    // reads should fewer arrive.
    const uint64_t kept = stats.received - stats.dropped;
    WakeUpLater watchdog(*engine, 10000);
    uint64_t flood = 0;
    DecodedPacket packet;
    // The loop stops as soon as kept flood frames are in, so it never waits on a quiet adapter.
    // The watchdog covers the case where fewer arrive.
    while (flood < kept && engine->nextPacket(packet)) {
        if (packet.captured && packet.ip.isUdp && packet.ports.destination == floodPort)
            ++flood;
    }
    watchdog.dismiss();
    QCOMPARE(flood, kept);
    QVERIFY(engine->readStatistics(stats));
    QCOMPARE(stats.received, uint64_t(sent));
    // Reading the kept frames must not change the totals: received stays 20000, and received minus
    // dropped stays equal to kept.
    QCOMPARE(stats.received - stats.dropped, kept);
    engine->closeLive();
}

// An interface name is bytes, not text: one outside ASCII goes from the
// inventory to the library unchanged and the capture sees its frames.
void tst_NetmonCapture::adapterNameIsKeptByteForByte()
{
    // A pair of its own, because its interface gets renamed.
    NetnsPair pair({"10.233.0.1", "02:6c:78:00:02:01"}, {"10.233.0.2", "02:6c:78:00:02:02"});
    QVERIFY2(pair.isReady(), qPrintable(pair.error()));
    const QString plain = pair.interfaceName(NetnsPair::First);
    // In UTF-8, é takes two bytes. Replacing two single-byte characters with it keeps the name's
    // length in bytes unchanged.
    const QString renamed = QStringLiteral("\u00e9") + plain.mid(2);
    // The link is taken down for the rename and brought up again afterwards.
    for (const QStringList &step : {QStringList{"ip", "link", "set", "dev", plain, "down"},
                                    QStringList{"ip", "link", "set", "dev", plain, "name", renamed},
                                    QStringList{"ip", "link", "set", "dev", renamed, "up"}}) {
        QString output;
        QVERIFY2(pair.run(NetnsPair::First, step, &output) == 0, qPrintable(output));
    }
    std::unique_ptr<Netmon> engine;
    {
        auto inside = pair.enter(NetnsPair::First);
        engine = std::make_unique<Netmon>(std::string());
        // The expected name is the raw UTF-8 bytes, so the check proves that no conversion happens
        // between the inventory and the engine.
        QCOMPARE(engine->getInterface(), std::string("\xc3\xa9") + plain.mid(2).toStdString());
        QVERIFY2(engine->openLive(), engine->getLastError().c_str());
    }
    // The capture is already open, so the Reader needs no namespace of its own.
    Reader reader(*engine);
    QString output;
    QVERIFY2(pair.run(NetnsPair::Second, {"ping", "-c", "1", "-W", "5", "10.233.0.1"}, &output) == 0,
             qPrintable(output));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between(p, "10.233.0.2", "10.233.0.1") && p.ip.isIcmp && icmpName(p) == "Echo Request";
    }));
}

void tst_NetmonCapture::decodesIpv6Traffic()
{
    // A pair of its own, given IPv6 addresses that the shared pair does not have.
    NetnsPair pair({"10.235.0.1", "02:6c:78:00:03:01"}, {"10.235.0.2", "02:6c:78:00:03:02"});
    QVERIFY2(pair.isReady(), qPrintable(pair.error()));
    QVERIFY2(pair.addIpv6Address(NetnsPair::First, "fd6c:7800::1/64"), qPrintable(pair.error()));
    QVERIFY2(pair.addIpv6Address(NetnsPair::Second, "fd6c:7800::2/64"), qPrintable(pair.error()));
    std::unique_ptr<Netmon> engine = engineIn(pair);
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, pair), std::string());
    Reader reader(*engine);

    QString output;
    // Before the ping, the peer must find the capture end's link address, which gives the
    // neighbour solicitation checked first.
    QVERIFY2(pair.run(NetnsPair::Second, {"ping", "-6", "-c", "1", "-W", "5", "fd6c:7800::1"}, &output) == 0,
             qPrintable(output));

    Socket listener(pair, NetnsPair::First, SOCK_STREAM, AF_INET6);
    QVERIFY(listener.bindTo(endpoint6("fd6c:7800::1", tcpPort)));
    QVERIFY(listen(listener.fd, 1) == 0);
    Socket client(pair, NetnsPair::Second, SOCK_STREAM, AF_INET6);
    QVERIFY(client.connectTo(endpoint6("fd6c:7800::1", tcpPort)));
    const std::string payload(1000, 'x');
    QCOMPARE(send(client.fd, payload.data(), payload.size(), 0), ssize_t(payload.size()));
    const int accepted = accept(listener.fd, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    std::string received(payload.size(), '\0');
    QCOMPARE(recv(accepted, &received[0], received.size(), MSG_WAITALL), ssize_t(payload.size()));
    close(accepted);

    Socket receiver(pair, NetnsPair::First, SOCK_DGRAM, AF_INET6);
    QVERIFY(receiver.bindTo(endpoint6("fd6c:7800::1", udpPort)));
    Socket sender(pair, NetnsPair::Second, SOCK_DGRAM, AF_INET6);
    QVERIFY(sender.connectTo(endpoint6("fd6c:7800::1", udpPort)));
    QCOMPARE(send(sender.fd, "datagram", 8, 0), ssize_t(8));

    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return p.isIpv6 && p.ip.isIcmpv6 && icmpName(p) == "Neighbor Solicitation"
            && macText(p.sourceMac) == "02-6C-78-00-03-02";
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between6(p, "fd6c:7800::2", "fd6c:7800::1") && p.ip.isIcmpv6 && icmpName(p) == "Echo Request"
            && p.destinationMac.isLocal;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between6(p, "fd6c:7800::1", "fd6c:7800::2") && p.ip.isIcmpv6 && icmpName(p) == "Echo Reply";
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // The IPv6 header is 20 bytes longer than the IPv4 one: 66 + 20 + 1000 = 1086.
        return between6(p, "fd6c:7800::2", "fd6c:7800::1") && p.ip.isTcp && p.ports.destination == tcpPort
            && p.length == tcpSegmentOverhead + 20 + 1000;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Ethernet 14 + IPv6 40 + UDP 8 + an 8-byte payload = 70.
        return between6(p, "fd6c:7800::2", "fd6c:7800::1") && p.ip.isUdp && p.ports.destination == udpPort
            && p.length == 14 + 40 + 8 + 8;
    }));
}

// Tagged frames on the wire: the kernel takes the outer tag off into the
// frame's metadata and the library puts it back, the decoder looks behind one
// tag or two, and the bytes stay the frame's length with its tags.
void tst_NetmonCapture::decodesTaggedFrames()
{
    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, *net), std::string());
    Reader reader(*engine);
    // The capture end's hardware address, then the peer's, as at the top of the file.
    const std::vector<uint8_t> ethernet{0x02, 0x6c, 0x78, 0, 0, 0x01, 0x02, 0x6c, 0x78, 0, 0, 0x02};
    const std::vector<uint8_t> vlan7{0x81, 0x00, 0x00, 0x07};
    const std::vector<uint8_t> serviceVlan100{0x88, 0xa8, 0x00, 0x64};
    const std::vector<uint8_t> ipv4{0x08, 0x00};
    const std::vector<uint8_t> ipv6{0x86, 0xdd};
    const std::vector<std::vector<uint8_t>> single{ethernet, vlan7, ipv4, udpOverIpv4(udpPort)};
    const std::vector<std::vector<uint8_t>> twice{ethernet, serviceVlan100, vlan7, ipv6, udpOverIpv6(udpPort)};
    for (const auto &parts : {single, twice}) {
        std::vector<uint8_t> frame;
        for (const auto &part : parts)
            frame.insert(frame.end(), part.begin(), part.end());
        // The frames go out raw from the second namespace, with no IP layer on the sending side.
        QVERIFY(net->sendFrame(NetnsPair::Second, frame));
    }
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Ethernet 14 + one 4-byte tag + the 32-byte datagram = 50, with the tag counted in the
        // length.
        return between(p, "10.237.0.2", "10.237.0.1") && p.ip.isUdp && p.ports.destination == udpPort
            && p.length == 14 + 4 + 32 && p.destinationMac.isLocal;
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Ethernet 14 + two tags of 4 bytes + the 52-byte IPv6 packet = 74.
        return between6(p, "fd6c:7800::2", "fd6c:7800::1") && p.ip.isUdp && p.ports.destination == udpPort
            && p.length == 14 + 8 + 52;
    }));
}

// A tun device is listed though it has no hardware address, and delivers raw
// IP with no link-layer header; the capture takes the library's word for the
// link type.
void tst_NetmonCapture::decodesRawIpOfATunDevice()
{
    // The same name with a leading t in place of its first two characters, so it differs from the
    // veth name and is one character shorter.
    const QString name = "t" + net->interfaceName(NetnsPair::First).mid(2);
    std::unique_ptr<TunDevice> tun;
    {
        // The device belongs to the namespace of the thread that creates it, so it is made inside
        // the first namespace.
        auto inside = net->enter(NetnsPair::First);
        tun = std::make_unique<TunDevice>(name);
    }
    QVERIFY(tun->isOpen());
    QString output;
    // The address is on the same subnet as the injected datagrams, as the checks below show.
    QVERIFY2(net->run(NetnsPair::First, {"ip", "addr", "add", "10.237.0.1/24", "dev", name}, &output) == 0,
             qPrintable(output));
    QVERIFY2(net->run(NetnsPair::First, {"ip", "link", "set", name, "up"}, &output) == 0, qPrintable(output));
    std::unique_ptr<Netmon> engine;
    {
        auto inside = net->enter(NetnsPair::First);
        // Here the engine is given the tun name, instead of choosing an adapter itself.
        engine = std::make_unique<Netmon>(name.toStdString());
        const std::vector<NetworkAdapter> adapters = engine->getAdapters();
        auto it = std::find_if(adapters.begin(), adapters.end(),
                               [&](const NetworkAdapter &a) { return a.id == name.toStdString(); });
        QVERIFY(it != adapters.end());
        QCOMPARE(it->description, std::string("Tunnel adapter (tun)"));
        QCOMPARE(it->macAddress, std::string());
        QCOMPARE(it->ipAddress, std::string("10.237.0.1"));
        QVERIFY2(engine->openLive(), engine->getLastError().c_str());
    }
    // Raw IP has no link-layer header, and the engine must report the link type the library gave
    // it.
    QCOMPARE(engine->linkType(), int(DLT_RAW));
    Reader reader(*engine);
    QVERIFY(tun->inject(udpOverIpv4(udpPort)));
    QVERIFY(tun->inject(udpOverIpv6(udpPort)));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        // Only the IP packet is captured: the length equals the 32-byte datagram, and there is no
        // source hardware address.
        return between(p, "10.237.0.2", "10.237.0.1") && p.ip.isUdp && p.ports.source == 40000
            && p.ports.destination == udpPort && p.length == 32 && macText(p.sourceMac).empty();
    }));
    QVERIFY(reader.waitFor([](const DecodedPacket &p) {
        return between6(p, "fd6c:7800::2", "fd6c:7800::1") && p.ip.isUdp && p.ports.destination == udpPort
            && p.length == 52;
    }));
}

// The filter works in the kernel: of datagrams to two ports, a refused
// connection and a ping, only the datagrams to the named port arrive. They
// are sent last, so everything else has passed the capture once they are in.
void tst_NetmonCapture::captureFilterPassesOnlyWhatItNames()
{
    constexpr uint16_t dnsPort = 53;
    auto engine = engineInside();
    QVERIFY(engine);
    // The filter is set before the open.
    QVERIFY(engine->canFilterCaptures());
    engine->setCaptureFilter("udp port 53");
    QCOMPARE(openInside(*engine, *net), std::string());
    Reader reader(*engine);

    Socket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(endpoint(captureEnd.address, udpPort)));
    Socket dnsReceiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(dnsReceiver.bindTo(endpoint(captureEnd.address, dnsPort)));
    Socket other(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(other.connectTo(endpoint(captureEnd.address, udpPort)));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send(other.fd, "other", 5, 0), ssize_t(5));
    Socket refused(*net, NetnsPair::Second, SOCK_STREAM);
    // Nothing listens on TCP port 53, so the connection is refused. Its TCP segments must not pass
    // a filter that names only UDP.
    QVERIFY(!refused.connectTo(endpoint(captureEnd.address, dnsPort)));
    QString output;
    QVERIFY2(net->run(NetnsPair::Second, {"ping", "-c", "1", "-W", "5", captureEnd.address}, &output) == 0,
             qPrintable(output));
    Socket dns(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(dns.connectTo(endpoint(captureEnd.address, dnsPort)));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(send(dns.fd, "query", 5, 0), ssize_t(5));

    const auto toDnsPort = [](const DecodedPacket &p) {
        return between(p, "10.231.0.2", "10.231.0.1") && p.ip.isUdp && p.ports.destination == dnsPort;
    };
    // QTRY polls until the three datagrams are in or 5 seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(reader.count(toDnsPort), 3L, 5000);
    reader.stop();
    // The Reader is stopped first, so nothing is added while everything kept is checked against
    // the filter.
    QCOMPARE(reader.count([&](const DecodedPacket &p) { return !toDnsPort(p); }), 0L);
    engine->closeLive();
}

void tst_NetmonCapture::refusedCaptureFilterStartsNoCapture_data()
{
    // Each row gives a filter the library refuses and a part of the library's error text that must
    // appear in the engine's error.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("libraryWords");
    QTest::newRow("syntax") << "udp port" << "syntax error";
    QTest::newRow("port out of range") << "udp port 70000" << "70000";
    QTest::newRow("unknown protocol") << "proto nosuchprotocol" << "nosuchprotocol";
}

// The library's own words, after the filter they are about; a filter left
// out again opens the same adapter.
void tst_NetmonCapture::refusedCaptureFilterStartsNoCapture()
{
    QFETCH(QString, filter);
    QFETCH(QString, libraryWords);
    auto engine = engineInside();
    QVERIFY(engine);
    engine->setCaptureFilter(filter.toStdString());
    // The guard lives until the end of the function, so both opens below run inside the first
    // namespace.
    auto inside = net->enter(NetnsPair::First);
    QVERIFY(!engine->openLive());
    QVERIFY(!engine->isCaptureOpen());
    const QString error = QString::fromStdString(engine->getLastError());
    QVERIFY2(error.startsWith("Capture filter \"" + filter + "\": "), qPrintable(error));
    QVERIFY2(error.contains(libraryWords), qPrintable(error));
    DecodedPacket packet;
    // With no capture open, the read fails at once.
    QVERIFY(!engine->nextPacket(packet));

    // Clearing the filter lets the same engine open the same adapter, so a refused filter leaves
    // nothing behind.
    engine->setCaptureFilter(std::string());
    QVERIFY2(engine->openLive(), engine->getLastError().c_str());
    engine->closeLive();
}

// Only the frames handed over are written, whole, as the library delivered
// them and as the adapter's link type.
void tst_NetmonCapture::keptFramesAreReadBackByTcpdump()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString file = scratch.filePath("kept.pcap");
    auto engine = engineInside();
    QVERIFY(engine);
    QCOMPARE(openInside(*engine, *net), std::string());
    KeptFramesFile kept;
    // The file takes the capture's link type and the engine's snapshot length, so tcpdump later
    // reads it as the adapter's frames.
    QVERIFY2(kept.open(file.toStdString(), engine->linkType(), Netmon::snapshotLength), kept.errorText().c_str());

    Socket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(endpoint(captureEnd.address, udpPort)));
    Socket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(endpoint(captureEnd.address, udpPort)));
    for (const char *payload : {"one", "three", "five5"})
        QCOMPARE(send(sender.fd, payload, strlen(payload), 0), ssize_t(strlen(payload)));

    WakeUpLater watchdog(*engine, 10000);
    DecodedPacket packet;
    // The loop stops after the third kept frame. Any other frame that is read is not written.
    while (kept.framesInFile() < 3 && engine->nextPacket(packet)) {
        if (packet.captured && packet.ip.isUdp && packet.ports.destination == udpPort) {
            // The raw header and bytes of the frame just read, written to the file exactly as the
            // library delivered them.
            const Netmon::Frame frame = engine->lastFrame();
            QVERIFY(kept.append(*frame.header, frame.data));
            // A flush after each frame puts it in the file before the next read.
            QVERIFY(kept.flush());
        }
    }
    watchdog.dismiss();
    QVERIFY(kept.close());
    QCOMPARE(kept.framesInFile(), 3u);
    engine->closeLive();

    // Ethernet, IPv4 and UDP headers before each payload; a record header before each frame.
    QCOMPARE(QFileInfo(file).size(), qint64(24 + 3 * 16 + 3 * (14 + 20 + 8) + 3 + 5 + 5));
    QProcess tcpdump;
    // -nn keeps addresses and ports numeric, so the lines can be matched as text.
    tcpdump.start("tcpdump", {"-nn", "-r", file});
    QVERIFY(tcpdump.waitForFinished(30000));
    QCOMPARE(tcpdump.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(tcpdump.readAllStandardError()).contains("link-type EN10MB"));
    const QStringList lines = QString::fromLocal8Bit(tcpdump.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    int index = 0;
    // The lines must follow the order of sending, with payload lengths 3, 5 and 5.
    for (int length : {3, 5, 5}) {
        const QString line = lines.at(index++);
        QVERIFY2(line.contains(QStringLiteral("10.231.0.2.")) && line.contains(QStringLiteral(" > 10.231.0.1.40124: UDP, length %1").arg(length)),
                 qPrintable(line));
    }
}

// Run as nobody, a copy of a small program that opens a capture through the
// engine is refused, and told the line that grants it the rights.
void tst_NetmonCapture::refusalForLackOfRightsSaysHowToGrantThem()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The directory and the copy must be readable and runnable by any user, so the unprivileged
    // user can start the program.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(scratch.path(), open));
    const QString probe = scratch.path() + "/captureprobe";
    // The probe is copied into the scratch directory, so it runs from a path with the permissions
    // set here.
    QVERIFY(QFile::copy(QStringLiteral(CAPTURE_PROBE), probe));
    QVERIFY(QFile::setPermissions(probe, open));

    QProcess process;
    // setpriv runs the copy with user and group id 65534 and no supplementary groups, asking it to
    // capture on lo.
    process.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", probe, "lo"});
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    // Exit code 1 and output that starts with the adapter's name show the open was refused. The
    // end of the output must be the line that grants the rights.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(output.startsWith("lo: "), qPrintable(output));
    QVERIFY2(output.endsWith(". To capture, join the group lynxet: sudo adduser nobody lynxet, then log in again."),
             qPrintable(output));
}

// Starts the test without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_NetmonCapture)
#include "tst_netmoncapture.moc"
