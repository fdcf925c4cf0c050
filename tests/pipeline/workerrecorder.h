#pragma once

#include "conversations/tabletext.h"
#include "worker/threadnetmon.h"

#include <QObject>
#include <QStringList>

#include <limits>
#include <map>
#include <vector>

// Collects what the worker reports, on the main thread through queued
// connections, the way the window receives it.
class Recorder : public QObject
{
public:
    explicit Recorder(ThreadNetmon &worker)
    {
        connect(&worker, &ThreadNetmon::sendStatusbarMessage, this, [this](const StatusbarMessage &m) {
            events << (m.error ? QStringLiteral("error: ") : QString()) + m.statusText;
        });
        connect(&worker, &ThreadNetmon::setCaptureRunning, this, [this] { events << "running"; });
        connect(&worker, &ThreadNetmon::setCaptureStopped, this, [this] { events << "stopped"; });
        connect(&worker, &ThreadNetmon::sendPacketDetails, this, [this, &worker] {
            RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
            ++notifications;
            for (const RecordQueue::AddressName &name : batch.names)
                names.emplace(address(name.address), QString::fromStdString(name.text));
            for (NetworkInformation &info : batch.records)
                records.push_back(std::move(info));
        });
    }

    static QString address(const IpAddress &address)
    {
        return QString::fromStdString(addressText(address.family, address.bytes.data()));
    }

    // The address as a table shows it: by the name it settled as, if any.
    QString shown(const IpAddress &ip) const
    {
        const QString text = address(ip);
        const auto found = names.find(text);
        return found == names.end() ? text : found->second;
    }

    // "source > destination" of each record taken, in order, as shown.
    QStringList addressPairs() const
    {
        QStringList pairs;
        for (const NetworkInformation &info : records)
            pairs << shown(info.source) + QStringLiteral(" > ") + shown(info.destination);
        return pairs;
    }

    static QString protocol(const NetworkInformation &info)
    {
        return QString::fromStdString(protocolName(info.protocol, info.source.family));
    }

    QStringList events;
    std::vector<NetworkInformation> records;
    std::map<QString, QString> names; // by address text, as handed out
    int notifications = 0;
};
