#pragma once

#include "records/records.h"
#include "worker/captureservices.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

class Netmon;
class HostNameResolver;
struct DecodedPacket;

// The capture worker: each start runs one capture on its own thread, from the
// open to the stop request, and reports through queued signals.
class ThreadNetmon : public QThread
{
    Q_OBJECT

public:
    ThreadNetmon();
    explicit ThreadNetmon(const CaptureServices &services);
    ~ThreadNetmon() override;

    // Sets the counters a later run continues from.
    void presetCounters(quint64 packets, quint64 bytes);

signals:
    void sendPacketDetails(const NetworkInformation &info);
    void sendPacketCount(quint64 packetCount);
    void sendPacketTotal(quint64 totalKBytes);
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
    QMutex settingsLock;
};
