#include "worker/threadnetmon.h"

#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <time.h>

namespace {

constexpr int64_t statisticsIntervalMs = 1000;

bool isAccepted(const DecodedPacket &packet, bool arp, bool icmp, bool udp, bool tcp)
{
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

// The headers of a pcap file and of each of its records; pcapng's are larger,
// which only makes its progress lag a little.
constexpr quint64 fileHeaderBytes = 24;
constexpr quint64 recordHeaderBytes = 16;

NetworkInformation describe(const DecodedPacket &packet, bool withFrameTime)
{
    NetworkInformation info;
    if (withFrameTime)
        info.timeMs = packet.timeSeconds * 1000 + packet.timeMicroseconds / 1000;
    info.sourceMac = packet.sourceMac;
    info.destinationMac = packet.destinationMac;
    info.incoming = packet.destinationMac.isLocal;
    info.bytes = packet.length;

    if (packet.isArp) {
        info.sourceIp = packet.arpSender.text;
        info.destinationIp = packet.arpTarget.text;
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

// Cheap enough to read after every frame; a few milliseconds coarse.
int64_t coarseMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

CaptureCounters ThreadNetmon::counters() const
{
    return {packetCount.load(), totalBytes.load() >> 10, dropCount.load(), skipCount.load()};
}

void ThreadNetmon::resetCounters()
{
    packetCount = 0;
    totalBytes = 0;
    dropCount = 0;
    skipCount = 0;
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

// The window keeps adapter ids as the Latin-1 reading of their bytes.
FileProgress ThreadNetmon::fileProgress() const
{
    return {fileBytesRead.load(), fileSize.load()};
}

void ThreadNetmon::setCaptureFile(const QString &path)
{
    QMutexLocker lock(&settingsLock);
    captureFile = path;
}

KeptFrames ThreadNetmon::keptFrames() const
{
    return {keptFrameCount.load(), keptBytes.load(), framesNotKept.load()};
}

bool ThreadNetmon::canFilterCaptures() const
{
    return engine->canFilterCaptures();
}

bool ThreadNetmon::canKeepFrames() const
{
    return engine->canKeepFrames();
}

void ThreadNetmon::setCaptureFilter(const QString &expression)
{
    QMutexLocker lock(&settingsLock);
    engine->setCaptureFilter(expression.toStdString());
}

void ThreadNetmon::keepFrames(const QString &path, quint64 byteLimit)
{
    QMutexLocker lock(&settingsLock);
    keptFramesFile = path;
    keptFramesLimit = byteLimit;
}

void ThreadNetmon::setInterface(const QString &id)
{
    QMutexLocker lock(&settingsLock);
    engine->setInterface(id.toLatin1().toStdString());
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

// A file's errors name the file, once: the library's own text sometimes does.
void ThreadNetmon::emitFailure(const std::string &error)
{
    QString text = error.empty() ? QStringLiteral("An unknown error occurred") : QString::fromLocal8Bit(error.c_str());
    const QString named = fileInRun + QLatin1String(": ");
    if (readingFile && !text.startsWith(named))
        text.prepend(named);
    emitStatus(true, text);
}

bool ThreadNetmon::openCapture()
{
    QMutexLocker lock(&settingsLock);
    if (openEngine())
        return true;
    emitFailure(engine->getLastError());
    return false;
}

// With settingsLock held.
bool ThreadNetmon::openEngine()
{
    readingFile = !captureFile.isEmpty();
    keepingFrames = false;
    if (!readingFile) {
        fileSize = 0;
        return engine->openLive() && startKeepingFrames();
    }
    fileInRun = captureFile;
    fileBytesRead = fileHeaderBytes;
    fileSize = quint64(qMax<qint64>(QFileInfo(captureFile).size(), 0));
    return engine->openFile(captureFile.toLocal8Bit().toStdString());
}

// A run asked to keep frames that cannot keep them does not capture.
bool ThreadNetmon::startKeepingFrames()
{
    keptFrameCount = 0;
    keptBytes = 0;
    framesNotKept = 0;
    if (keptFramesFile.isEmpty())
        return true;
    if (!engine->startKeepingFrames(keptFramesFile.toLocal8Bit().toStdString())) {
        engine->closeLive();
        return false;
    }
    keepingFrames = true;
    keptBytesLimitInRun = keptFramesLimit;
    keptBytes = fileHeaderBytes;
    return true;
}

void ThreadNetmon::run()
{
    if (!startupError.empty())
        emitStatus(true, QString::fromLocal8Bit(startupError.c_str()));
    else if (openCapture())
        runCapture();
    // Cleared as the run ends rather than as it starts, so that a stop request
    // made while the run was opening its capture is not lost.
    stopFlag = false;
}

void ThreadNetmon::runCapture()
{
    if (readingFile)
        emitStatus(false, QStringLiteral("Reading %1 ...").arg(QFileInfo(fileInRun).fileName()));
    else
        emitStatus(false, QStringLiteral("Capture started, waiting for packets ..."));
    emit setCaptureRunning();
    names.clear();
    askedInThisRun.clear();
    // A file's first frame is no news: it said it was reading.
    acceptedInThisRun = readingFile;
    libraryDropsSeen = 0;
    nextStatisticsReadMs = coarseMilliseconds() + statisticsIntervalMs;

    DecodedPacket packet;
    {
        HostNameResolver resolver(names, [this] { nudgeReaderAfterNamesSettled(); },
                                  services.lookupSettings);
        captureFrames(packet, resolver);
        // A file's rows wait for every answer, each within its bound, so that
        // the same file always shows the same names. Leaving the resolver
        // cancels its look-ups, whose addresses settle as themselves: those
        // of a run stopped by hand.
        if (readingFile && !stopFlag)
            resolver.waitUntilAllSettled(stopFlag);
    }
    fragments.clear();
    skipCount += fragments.takeGivenUp();
    if (records.detachFromNames())
        emit sendPacketDetails();

    const bool stopped = stopFlag;
    const std::string failure = stopped ? std::string() : engine->getLastError();
    readLibraryDrops();
    const bool keptFramesInRun = keepingFrames;
    keepingFrames = false;
    // Leaving the capture open would keep the adapter promiscuous and the
    // kernel copying frames for nobody.
    engine->closeLive();
    emit setCaptureStopped();
    // After the stop, so that the window's "Ready" does not hide it.
    if (!failure.empty())
        emitFailure(failure);
    else if (keptFramesInRun)
        reportUnwrittenFrames();
}

// The library writes kept frames without saying whether the disk took them;
// the file's size, once closed, does.
void ThreadNetmon::reportUnwrittenFrames()
{
    QMutexLocker lock(&settingsLock);
    const qint64 written = QFileInfo(keptFramesFile).size();
    if (written < 0 || quint64(written) != keptBytes)
        emitStatus(true, QStringLiteral("Only %1 of %2 bytes of kept frames could be written to %3")
                             .arg(qMax<qint64>(written, 0))
                             .arg(keptBytes.load())
                             .arg(keptFramesFile));
}

void ThreadNetmon::captureFrames(DecodedPacket &packet, HostNameResolver &resolver)
{
    while (!stopFlag && engine->nextPacket(packet)) {
        if (packet.captured && readingFile)
            fileBytesRead += recordHeaderBytes + packet.capturedLength;
        if (packet.captured)
            handleFrame(packet, resolver);
        pollLibraryDropsOncePerSecond();
    }
}

void ThreadNetmon::handleFrame(const DecodedPacket &packet, HostNameResolver &resolver)
{
    fragments.expire(packet);
    if (!packet.valid) {
        ++skipCount;
        if (packet.fragment.isFirst())
            fragments.firstSkipped(packet);
    } else if (isAccepted(packet, arpEnabled, icmpEnabled, udpEnabled, tcpEnabled)) {
        acceptFrame(packet, resolver);
    }
    skipCount += fragments.takeGivenUp();
}

// A later fragment goes on with its datagram's ports once its first fragment
// has come; the later fragments held until then follow the first.
void ThreadNetmon::acceptFrame(const DecodedPacket &packet, HostNameResolver &resolver)
{
    if (!acceptedInThisRun) {
        acceptedInThisRun = true;
        emitStatus(false, QStringLiteral("Capturing packets ..."));
    }
    NetworkInformation record = describe(packet, readingFile);
    if (packet.fragment.later) {
        const FragmentJoiner::Later later = fragments.laterArrived(packet, record);
        if (later == FragmentJoiner::Later::Held)
            keepFrame(packet);
        if (later != FragmentJoiner::Later::Joined)
            return;
    } else if (packet.fragment.isFirst()) {
        fragments.firstArrived(packet, record, joinedFragments);
    }
    const bool wantsNames = resolveNames && !packet.isArp;
    if (queueRecord(std::move(record), wantsNames, resolver))
        keepFrame(packet);
    for (NetworkInformation &joined : joinedFragments)
        queueRecord(std::move(joined), wantsNames, resolver);
    joinedFragments.clear();
}

// A record without room never reaches the table, so it counts as dropped only.
bool ThreadNetmon::queueRecord(NetworkInformation &&record, bool wantsNames, HostNameResolver &resolver)
{
    if (!records.makeRoom(stopFlag, readingFile)) {
        ++dropCount;
        return false;
    }
    // Counted before the record is queued, so the window never shows fewer
    // frames than it has merged.
    ++packetCount;
    totalBytes += record.bytes;
    if (wantsNames)
        askForNames(record, resolver);
    if (records.push(std::move(record), wantsNames))
        emit sendPacketDetails();
    return true;
}

void ThreadNetmon::keepFrame(const DecodedPacket &packet)
{
    if (!keepingFrames)
        return;
    // Once one frame did not fit, none after it is kept either: the file
    // stays the run's first frames, with no smaller later one slipping in.
    const quint64 size = recordHeaderBytes + packet.capturedLength;
    if (framesNotKept > 0 || keptBytes + size > keptBytesLimitInRun) {
        ++framesNotKept;
        return;
    }
    engine->keepLastFrame();
    ++keptFrameCount;
    keptBytes += size;
}

void ThreadNetmon::askForNames(const NetworkInformation &record, HostNameResolver &resolver)
{
    askForName(record.sourceIp, resolver);
    askForName(record.destinationIp, resolver);
}

void ThreadNetmon::askForName(const std::string &address, HostNameResolver &resolver)
{
    if (askedInThisRun.insert(address).second)
        resolver.request(address);
}

void ThreadNetmon::pollLibraryDropsOncePerSecond()
{
    const int64_t now = coarseMilliseconds();
    if (now < nextStatisticsReadMs)
        return;
    nextStatisticsReadMs = now + statisticsIntervalMs;
    readLibraryDrops();
}

// The library counts from the open; the counter takes what is new since the
// last read, so that a reset in between is kept.
void ThreadNetmon::readLibraryDrops()
{
    CaptureStatistics statistics;
    if (!engine->readStatistics(statistics) || statistics.dropped <= libraryDropsSeen)
        return;
    dropCount += statistics.dropped - libraryDropsSeen;
    libraryDropsSeen = statistics.dropped;
}

// On the resolver's thread.
void ThreadNetmon::nudgeReaderAfterNamesSettled()
{
    if (records.namesSettled())
        emit sendPacketDetails();
}
