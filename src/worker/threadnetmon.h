#pragma once

#include "records/records.h"
#include "worker/captureservices.h"
#include "worker/recordqueue.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

class Netmon;
class HostNameResolver;
struct DecodedPacket;

// The capture worker: each start runs one capture on its own thread, from the
// open to the stop request. Progress travels through queued signals; accepted
// frames wait in a bounded queue that the window empties in batches, since one
// queued call per frame cannot keep up with a busy link.
class ThreadNetmon : public QThread
{
    Q_OBJECT

public:
    ThreadNetmon();
    explicit ThreadNetmon(const CaptureServices &services);
    ~ThreadNetmon() override;

    // Sets the counters a later run continues from.
    void presetCounters(quint64 packets, quint64 bytes);

    // The oldest accepted frames, at most maxRecords, with the counters as
    // they stood after the last of them. Call from the owner's thread.
    RecordQueue::Batch takeRecords(std::size_t maxRecords);

signals:
    // The queue of accepted frames was empty and now holds some: takeRecords().
    void sendPacketDetails();
    void sendStatusbarMessage(const StatusbarMessage &message);
    void setCaptureRunning();
    void setCaptureStopped();

public slots:
    void startCapture();
    void stopCapture();
    void setInterface(const QString &id);
    void enablePromiscuousMode(bool enable);
    void toggleFilterUdp();
    void toggleFilterTcp();
    void toggleFilterIcmp();
    void toggleFilterArp();
    void toggleNameResolution();

protected:
    void run() override;

private:
    void emitStatus(bool error, const QString &text);
    bool openCapture();
    void captureFrames(DecodedPacket &packet, HostNameResolver &resolver);
    NetworkInformation describe(const DecodedPacket &packet, HostNameResolver &resolver);

    CaptureServices services;
    StatusbarMessage status;
    std::string startupError;
    std::atomic_bool stopFlag{false};
    quint64 packetCount = 0;
    quint64 totalBytes = 0;
    std::atomic_bool udpEnabled{true};
    std::atomic_bool tcpEnabled{true};
    std::atomic_bool icmpEnabled{true};
    std::atomic_bool arpEnabled{true};
    std::atomic_bool resolveNames{true};
    std::unique_ptr<Netmon> engine;
    RecordQueue records{16384};
    QMutex settingsLock;
};
