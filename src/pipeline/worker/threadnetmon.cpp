#include "worker/threadnetmon.h"

#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"
#include "worker/helpercapture.h"
#include "worker/remotecommand.h"
#include "worker/sshcapture.h"

#include "conversations/tabletext.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

constexpr int64_t oneSecondMs = 1000;

bool isAccepted(const DecodedPacket &packet, bool arp, bool icmp, bool udp, bool tcp)
{
    return !((packet.isArp && !arp) || (packet.ip.isIcmp && !icmp) || (packet.ip.isUdp && !udp)
             || (packet.ip.isTcp && !tcp));
}

uint16_t protocolOf(const DecodedPacket &packet)
{
    return packet.isArp ? uint16_t(protocolArp) : packet.ip.protocol;
}

IpAddress addressOf(const IpAddressField &field, bool ipv6)
{
    if (ipv6)
        return IpAddress::ipv6(field.ipv6.data());
    return IpAddress::ipv4(reinterpret_cast<const uint8_t *>(&field.address));
}

// The headers of a pcap file and of each of its records; pcapng's are larger,
// which only makes its progress lag a little.
constexpr quint64 fileHeaderBytes = 24;
constexpr quint64 recordHeaderBytes = 16;

NetworkInformation describe(const DecodedPacket &packet)
{
    NetworkInformation info;
    info.timeUs = packet.timeSeconds * 1000000 + packet.timeMicroseconds;
    info.incoming = packet.destinationMac.isLocal;
    info.outgoing = packet.sourceMac.isLocal;
    info.bytes = packet.length;
    info.protocol = protocolOf(packet);
    if (packet.isArp) {
        info.source = addressOf(packet.arpSender, false);
        info.destination = addressOf(packet.arpTarget, false);
    } else {
        info.source = addressOf(packet.source, packet.isIpv6);
        info.destination = addressOf(packet.destination, packet.isIpv6);
    }
    if (packet.ip.isUdp || packet.ip.isTcp) {
        info.destinationPort = packet.ports.destination;
        info.sourcePort = packet.ports.source;
    } else if (packet.ip.isIcmp) {
        info.icmpType = static_cast<uint8_t>(packet.icmp.type);
    }
    return info;
}

int64_t millisecondsOn(const std::function<std::chrono::steady_clock::time_point()> &clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
}

} // namespace

ThreadNetmon::ThreadNetmon() : ThreadNetmon(CaptureServices::system()) { }

ThreadNetmon::ThreadNetmon(const CaptureServices &services)
    : services(services), engine(services.makeEngine())
{
    startupError = engine->getLastError();
    nextRun.interfaceId = engine->getInterface();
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
    const quint64 bytes = totalBytes.load();
    return {packetCount.load(), bytes >> 10, bytes, dropCount.load(), skipCount.load()};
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
    nextRun.captureFile = path;
}

KeptFrames ThreadNetmon::keptFrames() const
{
    return {keptFrameCount.load(), keptBytes.load(), framesNotKept.load(), keptWriteError.load()};
}

bool ThreadNetmon::canFilterCaptures() const
{
    return engine->canFilterCaptures();
}

void ThreadNetmon::setCaptureFilter(const QString &expression)
{
    QMutexLocker lock(&settingsLock);
    nextRun.captureFilter = expression.toStdString();
}

void ThreadNetmon::keepFrames(const QString &path, quint64 byteLimit)
{
    QMutexLocker lock(&settingsLock);
    nextRun.keptFramesFile = path;
    nextRun.keptFramesLimit = byteLimit;
}

void ThreadNetmon::watchLiveRecords(LiveRecordWatcher watcher)
{
    QMutexLocker lock(&settingsLock);
    nextRun.liveRecordWatcher = std::move(watcher);
}

void ThreadNetmon::setInterface(const QString &id)
{
    QMutexLocker lock(&settingsLock);
    nextRun.interfaceId = id.toLatin1().toStdString();
}

void ThreadNetmon::enablePromiscuousMode(bool enable)
{
    QMutexLocker lock(&settingsLock);
    nextRun.promiscuous = enable;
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
    const QString named = sourceName(fileInRun, false) + QLatin1String(": ");
    if (readingFile && !text.startsWith(named))
        text.prepend(named);
    emitStatus(true, text);
}

QString ThreadNetmon::sourceName(const QString &path, bool shortened)
{
    if (path == QLatin1String("-"))
        return QStringLiteral("standard input");
    RemoteAdapter remote;
    std::string unused;
    if (parseRemoteAddress(path.toStdString(), remote, unused))
        return QString::fromStdString(remoteTitle(remote));
    return shortened ? QFileInfo(path).fileName() : path;
}

ThreadNetmon::RunSettings ThreadNetmon::takeSettings()
{
    QMutexLocker lock(&settingsLock);
    return nextRun;
}

// A run asked to keep frames that cannot keep them does not capture.
bool ThreadNetmon::openCapture()
{
    settingsInRun = takeSettings();
    openFailure.clear();
    if (!openEngine()) {
        const std::string failure = openFailure.empty() ? engine->getLastError() : openFailure;
        // A stream still waiting for its writer ends quietly at a stop.
        if (!(stopFlag && failure.empty()))
            emitFailure(failure);
        return false;
    }
    if (readingFile || startKeepingFrames())
        return true;
    engine->closeLive();
    endHelperCapture(true);
    emitFailure(keptFile.errorText());
    return false;
}

bool ThreadNetmon::openEngine()
{
    const RunSettings &run = settingsInRun;
    readingFile = !run.captureFile.isEmpty();
    readingStream = false;
    keepingFrames = false;
    if (!readingFile) {
        fileSize = 0;
        engine->setInterface(run.interfaceId);
        engine->setPromiscuousMode(run.promiscuous);
        engine->setCaptureFilter(run.captureFilter);
        // The open itself takes milliseconds; a long filter's compile, seconds.
        if (!run.captureFilter.empty() && engine->canFilterCaptures())
            emitStatus(false, QStringLiteral("Compiling the capture filter \u2026"));
        return openAdapter();
    }
    fileInRun = run.captureFile;
    fileBytesRead = fileHeaderBytes;
    const std::string path = run.captureFile.toLocal8Bit().toStdString();
    readingStream = isRemoteAddress(path) || Netmon::isStreamPath(path);
    if (isRemoteAddress(path)) {
        fileSize = 0;
        return openRemote(path);
    }
    if (readingStream) {
        fileSize = 0;
        emitStatus(false, QStringLiteral("Waiting for %1 ...").arg(sourceName(fileInRun)));
        return engine->openStream(path);
    }
    fileSize = quint64(qMax<qint64>(QFileInfo(run.captureFile).size(), 0));
    return engine->openFile(path);
}

// A failed open ends ssh at once; the far side's words say why it failed,
// better than the empty stream it left behind.
bool ThreadNetmon::openRemote(const std::string &address)
{
    RemoteAdapter remote;
    if (!parseRemoteAddress(address, remote, openFailure))
        return false;
    const RunSettings &run = settingsInRun;
    remoteCapture = std::make_unique<SshCapture>();
    const std::string command =
        remoteCaptureCommand(remote.adapter, run.promiscuous, Netmon::snapshotLength, run.captureFilter);
    if (!remoteCapture->start(sshArguments(remote, services.sshOptions, command))) {
        openFailure = remoteCapture->errorText();
        remoteCapture.reset();
        return false;
    }
    emitStatus(false, QStringLiteral("Waiting for %1 ...").arg(sourceName(fileInRun)));
    if (engine->openStream(remoteCapture->takeOutput()))
        return true;
    openFailure = endRemoteCapture(stopFlag);
    return false;
}

// A development build without the helper opens adapters itself, when it was
// given the rights to; otherwise it says where the helper was looked for.
bool ThreadNetmon::openAdapter()
{
    if (services.captureHelper.empty())
        return engine->openLive();
    const std::string missing = HelperCapture::missingHelperText(services.captureHelper);
    if (missing.empty())
        return openThroughHelper();
    if (HelperCapture::processCanCapture())
        return engine->openLive();
    openFailure = missing;
    return false;
}

bool ThreadNetmon::openThroughHelper()
{
    const RunSettings &run = settingsInRun;
    helperCapture = std::make_unique<HelperCapture>(services.captureHelper);
    HelperRequest request;
    request.adapter = run.interfaceId;
    request.promiscuous = run.promiscuous;
    request.snapLength = Netmon::snapshotLength;
    request.filter = run.captureFilter;
    if (!helperCapture->start(request)) {
        openFailure = helperCapture->errorText();
        helperCapture.reset();
        return false;
    }
    // At a stop the run reads on to the helper's last words: its final
    // statistics hold the drops since the last ones.
    HelperCapture *helper = helperCapture.get();
    if (engine->openStream(helperCapture->takeOutput(), [helper] { helper->askToEnd(); }))
        return true;
    // A stream that ended before its header: the helper's words say why.
    openFailure = endHelperCapture(stopFlag);
    return false;
}

std::string ThreadNetmon::endHelperCapture(bool stopped)
{
    if (!helperCapture)
        return {};
    const std::string failure = helperCapture->finish(stopped);
    helperCapture.reset();
    return failure;
}

// The far side's words when it failed and no stop ended it; the drops its
// tcpdump counted are added to the run's.
std::string ThreadNetmon::endRemoteCapture(bool stopped)
{
    if (!remoteCapture)
        return {};
    const SshCapture::Outcome outcome = remoteCapture->finish();
    remoteCapture.reset();
    dropCount += outcome.dropped;
    return outcome.failed && !stopped ? outcome.message : std::string();
}

bool ThreadNetmon::startKeepingFrames()
{
    keptFrameCount = 0;
    keptBytes = 0;
    framesNotKept = 0;
    keptWriteError = 0;
    if (settingsInRun.keptFramesFile.isEmpty())
        return true;
    keepingFrames = keptFile.open(settingsInRun.keptFramesFile.toLocal8Bit().toStdString(), engine->linkType(),
                                  Netmon::snapshotLength);
    keptBytes = keptFile.bytesInFile();
    return keepingFrames;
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
    if (readingStream)
        emitStatus(false, QStringLiteral("Reading %1, waiting for packets ...").arg(sourceName(fileInRun)));
    else if (readingFile)
        emitStatus(false, QStringLiteral("Reading %1 ...").arg(QFileInfo(fileInRun).fileName()));
    else
        emitStatus(false, QStringLiteral("Capture started, waiting for packets ..."));
    emit setCaptureRunning();
    names.clear();
    askedInThisRun.clear();
    // A file's first frame is no news: it said it was reading.
    acceptedInThisRun = readingFile && !readingStream;
    gathersRecords = readingFile && !readingStream;
    libraryDropsSeen = 0;
    nextSecondMs = millisecondsOn(services.clock) + oneSecondMs;

    DecodedPacket packet;
    {
        HostNameResolver resolver(names, [this] { nudgeReaderAfterNamesSettled(); },
                                  services.lookupSettings);
        captureFrames(packet, resolver);
        queueGatheredRecords();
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
    std::string failure = stopped ? std::string() : engine->getLastError();
    readLibraryDrops();
    if (keepingFrames && !keptFile.close())
        countWhatTheKeptFramesFileHolds();
    keepingFrames = false;
    // Leaving the capture open would keep the adapter promiscuous and the
    // kernel copying frames for nobody.
    engine->closeLive();
    std::string childFailure = endRemoteCapture(stopped);
    if (childFailure.empty())
        childFailure = endHelperCapture(stopped);
    if (!childFailure.empty())
        failure = childFailure;
    emit setCaptureStopped();
    // After the stop, so that the window's "Ready" does not hide it.
    if (!failure.empty())
        emitFailure(failure);
    else if (keptWriteError)
        emitStatus(true, QString::fromLocal8Bit(keptFile.errorText().c_str()));
    else if (readingStream && !stopped)
        emitStatus(false, QStringLiteral("The stream ended: %1 was closed by its writer.").arg(sourceName(fileInRun)));
}

void ThreadNetmon::captureFrames(DecodedPacket &packet, HostNameResolver &resolver)
{
    // The engine ends the reads at a stop, once it has handed out what came before.
    while (engine->nextPacket(packet)) {
        if (packet.captured && readingFile)
            fileBytesRead += recordHeaderBytes + packet.capturedLength;
        if (packet.captured)
            handleFrame(packet, resolver);
        doOncePerSecond();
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
    NetworkInformation record = describe(packet);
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
    if (gathersRecords) {
        gatherRecord(std::move(record), wantsNames, resolver);
        return true;
    }
    if (!readingFile && settingsInRun.liveRecordWatcher)
        settingsInRun.liveRecordWatcher(record);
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

void ThreadNetmon::gatherRecord(NetworkInformation &&record, bool wantsNames, HostNameResolver &resolver)
{
    constexpr std::size_t recordsPerBatch = 256;
    if (wantsNames)
        askForNames(record, resolver);
    gatheredRecords.push_back({std::move(record), wantsNames});
    if (gatheredRecords.size() == recordsPerBatch)
        queueGatheredRecords();
}

// Counted before they are queued, as one by one; those refused once stopped
// become dropped.
void ThreadNetmon::queueGatheredRecords()
{
    if (gatheredRecords.empty())
        return;
    quint64 bytes = 0;
    for (const RecordQueue::Entry &entry : gatheredRecords)
        bytes += entry.record.bytes;
    packetCount += gatheredRecords.size();
    totalBytes += bytes;
    if (records.pushAll(gatheredRecords, stopFlag))
        emit sendPacketDetails();
    for (const RecordQueue::Entry &refused : gatheredRecords) {
        --packetCount;
        totalBytes -= refused.record.bytes;
        ++dropCount;
    }
    gatheredRecords.clear();
}

void ThreadNetmon::keepFrame(const DecodedPacket &packet)
{
    if (!keepingFrames)
        return;
    // Once one frame was not kept, none after it is kept either: the file
    // stays the run's first frames, with no smaller later one slipping in.
    const quint64 size = recordHeaderBytes + packet.capturedLength;
    if (framesNotKept > 0 || keptBytes + size > settingsInRun.keptFramesLimit) {
        ++framesNotKept;
        return;
    }
    ++keptFrameCount;
    keptBytes += size;
    const Netmon::Frame frame = engine->lastFrame();
    if (!keptFile.append(*frame.header, frame.data))
        reportFailedKeeping();
}

// Frames wait in the file's buffer; a failed write shows at the latest a
// second after it happened.
void ThreadNetmon::flushKeptFrames()
{
    if (keepingFrames && !keptWriteError && !keptFile.flush())
        reportFailedKeeping();
}

void ThreadNetmon::reportFailedKeeping()
{
    countWhatTheKeptFramesFileHolds();
    emitStatus(true, QString::fromLocal8Bit(keptFile.errorText().c_str()));
}

// After a failed write the file holds fewer frames than were handed to it:
// the counts become the file's, the rest are not kept.
void ThreadNetmon::countWhatTheKeptFramesFileHolds()
{
    framesNotKept += keptFrameCount - keptFile.framesInFile();
    keptFrameCount = keptFile.framesInFile();
    keptBytes = keptFile.bytesInFile();
    keptWriteError = keptFile.writeError();
}

void ThreadNetmon::askForNames(const NetworkInformation &record, HostNameResolver &resolver)
{
    askForName(record.source, resolver);
    askForName(record.destination, resolver);
}

// Only an address not asked for yet is written out as text.
void ThreadNetmon::askForName(const IpAddress &address, HostNameResolver &resolver)
{
    if (askedInThisRun.insert(address).second)
        resolver.request(addressText(address.family, address.bytes.data()));
}

void ThreadNetmon::doOncePerSecond()
{
    const int64_t now = millisecondsOn(services.clock);
    if (now < nextSecondMs)
        return;
    nextSecondMs = now + oneSecondMs;
    readLibraryDrops();
    flushKeptFrames();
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
