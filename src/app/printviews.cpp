#include "app/printviews.h"

#include "app/capturefilereading.h"
#include "views/viewprinter.h"
#include "window/recordframes.h"


int printView(PrintedView view, const QString &path, bool resolveNames, FILE *out, FILE *err)
{
    AddressTable addresses;
    RecordFrames frames(addresses);
    ViewTables tables(addresses);
    const FileReading reading = readCaptureFile(
        path, resolveNames, [&](const NetworkInformation &record) { tables.add(frames.frameOf(record)); },
        [&](const RecordQueue::AddressName &name) { frames.nameAddress(name.address, name.text); });
    if (reading.opened) {
        if (view == PrintedView::Flows)
            printFlows(tables, frames, out);
        else
            printHosts(tables, frames, out);
    }
    return reportFailure(reading, err);
}
