#include "worker/threadnetmon.h"

#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"

#include <QMutexLocker>

namespace {

bool isAccepted(const DecodedPacket &packet, bool arp, bool icmp, bool udp, bool tcp)
{
    if (!packet.valid)
        return false;
    return !((packet.isArp && !arp) || (packet.ip.isIcmp && !icmp) || (packet.ip.isUdp && !udp)
             || (packet.ip.isTcp && !tcp));
}

std::string protocolText(const DecodedPacket &packet)
{
    if (packet.isArp)
        return "ARP";
    if (packet.ip.isUdp)
        return "UDP";
    if (packet.ip.isTcp)
        return "TCP";
    if (packet.ip.isIcmpv6)
        return "ICMPv6";
    if (packet.ip.isIcmp)
        return "ICMP";
    return std::to_string(packet.ip.protocol);
}

} // namespace

ThreadNetmon::ThreadNetmon() : ThreadNetmon(CaptureServices::system()) { }

ThreadNetmon::ThreadNetmon(const CaptureServices &services)
    : services(services), engine(services.makeEngine())
{
    startupError = engine->getLastError();
}

ThreadNetmon::~ThreadNetmon()
{
    // The owner stops the run first; this only guards against deleting a
    // thread that still runs.
    stopCapture();
    wait();
}

void ThreadNetmon::presetCounters(quint64 packets, quint64 bytes)
{
    packetCount = packets;
    totalBytes = bytes;
}

RecordQueue::Batch ThreadNetmon::takeRecords(std::size_t maxRecords)
{
    return records.take(maxRecords);
}

void ThreadNetmon::startCapture()
{
    run();
}

void ThreadNetmon::stopCapture()
{
    stopFlag = true;
    // On Linux a read on a quiet adapter does not time out by itself.
    engine->wakeUp();
    records.wakeWaitingWriter();
}

void ThreadNetmon::setInterface(const QString &id)
{
    QMutexLocker lock(&settingsLock);
    engine->setInterface(id.toStdString());
}

void ThreadNetmon::enablePromiscuousMode(bool enable)
{
    QMutexLocker lock(&settingsLock);
    engine->setPromiscuousMode(enable);
}

void ThreadNetmon::toggleFilterUdp() { udpEnabled = !udpEnabled; }
void ThreadNetmon::toggleFilterTcp() { tcpEnabled = !tcpEnabled; }
void ThreadNetmon::toggleFilterIcmp() { icmpEnabled = !icmpEnabled; }
void ThreadNetmon::toggleFilterArp() { arpEnabled = !arpEnabled; }
void ThreadNetmon::toggleNameResolution() { resolveNames = !resolveNames; }

void ThreadNetmon::emitStatus(bool error, const QString &text)
{
    status.error = error;
    status.statusText = text;
    emit sendStatusbarMessage(status);
}

bool ThreadNetmon::openCapture()
{
    QMutexLocker lock(&settingsLock);
    if (engine->openLive())
        return true;
    const std::string error = engine->getLastError();
    emitStatus(true, error.empty() ? QStringLiteral("An unknown error occurred")
                                   : QString::fromLatin1(error.c_str()));
    return false;
}

NetworkInformation ThreadNetmon::describe(const DecodedPacket &packet, HostNameResolver &resolver)
{
    NetworkInformation info;
    info.sourceMac = packet.sourceMac;
    info.destinationMac = packet.destinationMac;
    info.incoming = packet.destinationMac.isLocal;
    info.bytes = static_cast<int>(packet.length);

    if (packet.isArp) {
        info.sourceIp = packet.arpSender.text;
        info.destinationIp = packet.arpTarget.text;
    } else if (resolveNames) {
        resolver.resolve(packet.source.text, info.sourceIp);
        resolver.resolve(packet.destination.text, info.destinationIp);
    } else {
        info.sourceIp = packet.source.text;
        info.destinationIp = packet.destination.text;
    }

    if (packet.ip.isUdp || packet.ip.isTcp) {
        info.destinationPort = packet.ports.destination;
        info.destinationPortText = std::to_string(packet.ports.destination);
        info.sourcePort = packet.ports.source;
        info.sourcePortText = std::to_string(packet.ports.source);
    } else if (packet.ip.isIcmp) {
        info.icmpType = packet.icmp.typeName;
    }
    info.protocol = protocolText(packet);
    return info;
}

void ThreadNetmon::run()
{
    DecodedPacket packet;
    if (!startupError.empty()) {
        emitStatus(true, QString::fromLatin1(startupError.c_str()));
    } else if (openCapture()) {
        emitStatus(false, QStringLiteral("Capture started, waiting for packets ..."));
        std::unique_ptr<HostNameResolver> resolver = services.makeResolver(stopFlag);
        emit setCaptureRunning();
        captureFrames(packet, *resolver);
        // Leaving the capture open would keep the adapter promiscuous and the
        // kernel copying frames for nobody.
        engine->closeLive();
        resolver.reset();
        emit setCaptureStopped();
    }
    // Cleared as the run ends rather than as it starts, so that a stop request
    // made while the run was opening its capture is not lost.
    stopFlag = false;
}

void ThreadNetmon::captureFrames(DecodedPacket &packet, HostNameResolver &resolver)
{
    bool more = engine->nextPacket(packet);
    while (more && !stopFlag) {
        if (packetCount == 0)
            emitStatus(false, QStringLiteral("Capturing packets ..."));
        if (isAccepted(packet, arpEnabled, icmpEnabled, udpEnabled, tcpEnabled)) {
            ++packetCount;
            totalBytes += packet.length;
            if (records.push(describe(packet, resolver), packetCount, totalBytes >> 10, stopFlag))
                emit sendPacketDetails();
            if (stopFlag)
                break;
        }
        more = engine->nextPacket(packet);
    }
}
