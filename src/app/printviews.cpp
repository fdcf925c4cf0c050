/*
 * Reads a capture file into tables that keep flows and hosts, giving each record to the tables and
 * each settled host name to their names, then writes the chosen view with those names.
 */
#include "app/printviews.h"

#include "app/capturefilereading.h"
#include "merge/capturetables.h"
#include "views/viewprinter.h"


int printView(PrintedView view, const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err)
{
    CaptureTables tables(CaptureTables::Kept::FlowsAndHosts);
    tables.setRowLimit(size_t(rowLimit));
    const FileReading reading = readCaptureFile(
        path, resolveNames, [&](const NetworkInformation &record) { tables.add(record); },
        [&](const RecordQueue::AddressName &name) { tables.names().name(name.address, name.text); });
    // A file that never opened writes nothing, but the frames past the limit and the failure are
    // reported either way.
    if (reading.opened) {
        if (view == PrintedView::Flows)
            printFlows(tables.views(), tables.names(), out);
        else
            printHosts(tables.views(), tables.names(), out);
    }
    reportFramesPastRowLimit(path, tables.framesPastRowLimit(), rowLimit, err);
    return reportFailure(reading, err);
}
