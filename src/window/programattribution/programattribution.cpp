#include "window/programattribution.h"

#include "merge/localflow.h"

ProgramAttribution::ProgramAttribution(CaptureTables& tables, QObject* parent) : QObject(parent), tables(tables)
{
    tables.setFlowOpened([this](const NetworkInformation& record, const FlowRows& rows) { flowOpened(record, rows); });
}

// The attributor goes first, so that no answer comes once this is half gone;
// answers already posted are dropped with this object.
ProgramAttribution::~ProgramAttribution()
{
    firstFrames.reset();
    attributor.reset();
    tables.setFlowOpened(nullptr);
}

void ProgramAttribution::setLive(bool on)
{
    live = on;
    if (live && !attributor) {
        attributor = std::make_unique<Attributor>(
            [this](const FlowKey& key, const Attribution& attribution) { answer(key, attribution); });
        firstFrames = std::make_unique<FirstFrameRequests>(*attributor);
    }
}

// A flow dropped here is asked about again when its row opens.
void ProgramAttribution::recordCaptured(const NetworkInformation& record)
{
    if (firstFrames)
        firstFrames->recordCaptured(record);
}

// A flow attributed already (at its first sight, or before: its key used
// again, or the tables cleared since) is labelled at once; the attributor
// answers each flow only once, and a request for a flow it is still working
// on adds nothing.
void ProgramAttribution::flowOpened(const NetworkInformation& record, const FlowRows& rows)
{
    if (!live)
        return;
    const std::optional<FlowKey> key = localFlowKey(record);
    if (!key)
        return;
    if (const std::optional<Attribution> known = attributor->find(*key)) {
        tables.programs().label(rows, *known);
        return;
    }
    if (attributor->request(*key))
        tables.programs().expect(*key, rows);
}

// On the attributor's thread.
void ProgramAttribution::answer(const FlowKey& key, const Attribution& attribution)
{
    QMetaObject::invokeMethod(
        this,
        [this, key, attribution] {
            if (const std::optional<FlowRows> rows = tables.programs().label(key, attribution))
                emit labelled(*rows);
        },
        Qt::QueuedConnection);
}
