/*
 * Turns a ThreadNetmon worker's signals into lists a test can check: status texts and start/stop
 * events in arrival order, plus the records taken from the worker on each packet-details signal.
 */
#pragma once

#include "worker/threadnetmon.h"

#include <QObject>
#include <QStringList>

#include <limits>
#include <vector>

// Collects what the worker reports, on the main thread through queued
// connections, the way the window receives it.
class Recorder : public QObject
{
public:
    explicit Recorder(ThreadNetmon &worker)
    {
        connect(&worker, &ThreadNetmon::sendStatusbarMessage, this, [this](const StatusbarMessage &m) {
            // The "error: " prefix lets tests tell error messages from plain status text.
            events << (m.error ? QStringLiteral("error: ") : QString()) + m.statusText;
        });
        connect(&worker, &ThreadNetmon::setCaptureRunning, this, [this] { events << "running"; });
        connect(&worker, &ThreadNetmon::setCaptureStopped, this, [this] { events << "stopped"; });
        // The worker is captured by reference, so it must outlive this recorder.
        connect(&worker, &ThreadNetmon::sendPacketDetails, this, [this, &worker] {
            // Passing the largest size_t as the limit asks for all queued records in one batch, so
            // notifications counts signals rather than records.
            RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
            ++notifications;
            for (NetworkInformation &info : batch.records)
                records.push_back(std::move(info));
        });
    }

    // "source > destination" of each record taken, in order.
    QStringList addressPairs() const
    {
        QStringList pairs;
        for (const NetworkInformation &info : records)
            pairs << QString::fromStdString(info.sourceIp + " > " + info.destinationIp);
        return pairs;
    }

    QStringList events;
    std::vector<NetworkInformation> records;
    int notifications = 0;
};
