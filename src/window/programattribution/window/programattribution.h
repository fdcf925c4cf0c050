#pragma once

#include "attribution/attributor.h"
#include "merge/localflow.h"
#include "merge/capturetables.h"

#include <QObject>

#include <memory>

// Which program talks in a live capture: each TCP or UDP flow with an end on
// this machine is asked about as the capture thread reads its first frame,
// while a short-lived program still holds its socket, and attributed on the
// attributor's own thread. The answer labels the flow's rows on the merging
// thread once they exist: one that comes first waits in the attributor's
// cache for the row. Files, streams and remote adapters carry no processes
// of this machine and are never attributed.
class ProgramAttribution : public QObject
{
    Q_OBJECT

public:
    explicit ProgramAttribution(CaptureTables& tables, QObject* parent = nullptr);
    ~ProgramAttribution() override;

    // On for a capture on an adapter of this machine, off for everything else.
    void setLive(bool live);
    // On the capture thread of a live capture, for each record read.
    void recordCaptured(const NetworkInformation& record);

signals:
    // The Program cells of these rows read differently.
    void labelled(const FlowRows& rows);

private:
    void flowOpened(const NetworkInformation& record, const FlowRows& rows);
    void answer(const FlowKey& key, const Attribution& attribution);

    CaptureTables& tables;
    bool live = false;
    // Made for the first live capture: its thread and sockets are of no use to files.
    std::unique_ptr<Attributor> attributor;
    std::unique_ptr<FirstFrameRequests> firstFrames; // the capture thread's

};
