#pragma once

#include "engine/keptframesfile.h"
#include "records/records.h"
#include "resolver/settlednames.h"
#include "worker/captureservices.h"
#include "worker/fragmentjoiner.h"
#include "worker/recordqueue.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

class Netmon;
class HostNameResolver;
class SshCapture;
class HelperCapture;
struct DecodedPacket;

// The counters a window shows, since the worker was built or last reset.
struct CaptureCounters
{
    quint64 packets = 0;   // frames accepted
    quint64 kilobytes = 0; // their wire lengths, in units of 1024 bytes, rounded down
    quint64 bytes = 0;     // their wire lengths
    quint64 dropped = 0;   // lost in the kernel or the adapter, or refused by this program
    quint64 skipped = 0;   // read, but no row can hold them
};

// The frames of the current or last run kept in a pcap file: those accepted
// while there was room under the run's size bound and the file took them, and
// those that were not.
struct KeptFrames
{
    quint64 frames = 0;
    quint64 bytes = 0; // the file's size: its header, each record's header and bytes
    quint64 notKept = 0;
    int writeError = 0; // the errno of a write to the file that failed; 0: none did
};

// How far the reading of a capture file has come: the bytes of the records
// read so far (frames and their headers) against the file's size.
struct FileProgress
{
    quint64 bytesRead = 0;
    quint64 size = 0; // 0: no file is read
};

// The capture worker: each start runs one capture on its own thread, from the
// open to the stop request. Host names are looked up beside it, never on it:
// accepted frames wait in capture order in a bounded queue until their names
// have settled, and the window takes them in batches, since one queued call
// per frame cannot keep up with a busy link.
class ThreadNetmon : public QThread
{
    Q_OBJECT

public:
    // Records waiting while the window is the slow one; the capture waits beyond it.
    static constexpr std::size_t queueCapacity = 16384;
    // Records waiting behind a pending name; beyond it they are dropped and counted.
    static constexpr std::size_t queueHardBound = 131072;

    ThreadNetmon();
    explicit ThreadNetmon(const CaptureServices &services);
    ~ThreadNetmon() override;

    // Any thread.
    CaptureCounters counters() const;
    // All four to 0; counting goes on from there.
    void resetCounters();
    // Any thread; of the file the current or last run read.
    FileProgress fileProgress() const;
    // Any thread.
    KeptFrames keptFrames() const;
    // Whether the capture library can filter captures.
    bool canFilterCaptures() const;
    // How a window names what setCaptureFile was given: a file by its name
    // (shortened) or its path, standard input ("-") by these words, a remote
    // adapter as host:adapter.
    static QString sourceName(const QString &path, bool shortened = true);

    // Called on the capture thread with each accepted record of the next
    // runs on an adapter of this machine (not a file's, a stream's or a
    // remote adapter's) as it is read, before it waits for room or names.
    // It must not wait for anything.
    using LiveRecordWatcher = std::function<void(const NetworkInformation &)>;
    void watchLiveRecords(LiveRecordWatcher watcher);

    // The oldest accepted frames whose names have settled, at most maxRecords.
    // Call from the owner's thread.
    RecordQueue::Batch takeRecords(std::size_t maxRecords);

signals:
    // Records are ready to be taken after takeRecords() found none ready.
    void sendPacketDetails();
    void sendStatusbarMessage(const StatusbarMessage &message);
    void setCaptureRunning();
    void setCaptureStopped();

public slots:
    void startCapture();
    void stopCapture();
    void setInterface(const QString &id);
    // The next runs read this capture file, to its end, instead of the
    // adapter; an empty path goes back to the adapter. "-" or a FIFO is read
    // as a stream: frames as they arrive, until the writer closes it;
    // ssh://[user@]host[:port]/adapter is such a stream from tcpdump on that
    // host, given the capture filter and promiscuous mode of adapter runs.
    void setCaptureFile(const QString &path);
    // For the next runs on an adapter: the library's capture filter (empty:
    // every frame), and the pcap file the accepted frames are kept in (empty:
    // none) while it stays within byteLimit.
    void setCaptureFilter(const QString &expression);
    void keepFrames(const QString &path, quint64 byteLimit);
    void enablePromiscuousMode(bool enable);
    void toggleFilterUdp();
    void toggleFilterTcp();
    void toggleFilterIcmp();
    void toggleFilterArp();
    void toggleNameResolution();

protected:
    void run() override;

private:
    struct RunSettings
    {
        std::string interfaceId;
        bool promiscuous = false;
        std::string captureFilter;
        QString captureFile;
        QString keptFramesFile;
        quint64 keptFramesLimit = 0;
        LiveRecordWatcher liveRecordWatcher;
    };

    void emitStatus(bool error, const QString &text);
    void emitFailure(const std::string &error);
    RunSettings takeSettings();
    bool openCapture();
    bool openEngine();
    bool openRemote(const std::string &address);
    std::string endRemoteCapture(bool stopped);
    bool openAdapter();
    bool openThroughHelper();
    std::string endHelperCapture(bool stopped);
    bool startKeepingFrames();
    void keepFrame(const DecodedPacket &packet);
    void flushKeptFrames();
    void reportFailedKeeping();
    void countWhatTheKeptFramesFileHolds();
    void runCapture();
    void captureFrames(DecodedPacket &packet, HostNameResolver &resolver);
    void handleFrame(const DecodedPacket &packet, HostNameResolver &resolver);
    void acceptFrame(const DecodedPacket &packet, HostNameResolver &resolver);
    bool queueRecord(NetworkInformation &&record, bool wantsNames, HostNameResolver &resolver);
    void gatherRecord(NetworkInformation &&record, bool wantsNames, HostNameResolver &resolver);
    void queueGatheredRecords();
    void askForNames(const NetworkInformation &record, HostNameResolver &resolver);
    void askForName(const IpAddress &address, HostNameResolver &resolver);
    void doOncePerSecond();
    void readLibraryDrops();
    void nudgeReaderAfterNamesSettled();

    CaptureServices services;
    StatusbarMessage status;
    std::string startupError;
    std::atomic_bool stopFlag{false};
    std::atomic<quint64> packetCount{0};
    std::atomic<quint64> totalBytes{0};
    std::atomic<quint64> dropCount{0};
    std::atomic<quint64> skipCount{0};
    std::atomic_bool udpEnabled{true};
    std::atomic_bool tcpEnabled{true};
    std::atomic_bool icmpEnabled{true};
    std::atomic_bool arpEnabled{true};
    std::atomic_bool resolveNames{true};
    std::atomic<quint64> fileBytesRead{0};
    std::atomic<quint64> fileSize{0};
    // What the next run uses, set from any thread; each run takes a copy, so
    // that nothing waits on a run while it opens (a filter may take seconds
    // to compile).
    RunSettings nextRun;
    std::atomic<quint64> keptFrameCount{0};
    std::atomic<quint64> keptBytes{0};
    std::atomic<quint64> framesNotKept{0};
    std::atomic<int> keptWriteError{0};
    std::unique_ptr<Netmon> engine;
    SettledNames names;
    RecordQueue records{queueCapacity, queueHardBound, names};
    QMutex settingsLock;

    // The capture thread's, for one run.
    RunSettings settingsInRun;
    bool readingFile = false; // a file or a stream
    bool readingStream = false;
    // A regular file's records go to the queue in batches; a link's and a
    // stream's one by one, as they come.
    bool gathersRecords = false;
    std::vector<RecordQueue::Entry> gatheredRecords;
    std::unique_ptr<SshCapture> remoteCapture; // while a remote adapter is read
    std::unique_ptr<HelperCapture> helperCapture; // while an adapter is read through the helper
    std::string openFailure; // when the engine's error is not the reason
    bool keepingFrames = false;
    QString fileInRun; // as it was given
    bool acceptedInThisRun = false;
    struct AddressHash
    {
        std::size_t operator()(const IpAddress &address) const { return std::size_t(indexHash(address)); }
    };
    std::unordered_set<IpAddress, AddressHash> askedInThisRun;
    FragmentJoiner fragments;
    std::vector<NetworkInformation> joinedFragments;
    uint64_t libraryDropsSeen = 0;
    KeptFramesFile keptFile;
    int64_t nextSecondMs = 0;
};
