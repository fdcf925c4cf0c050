#include "app/printconversations.h"

#include "window/conversationtext.h"
#include "window/packettablemodel.h"
#include "worker/threadnetmon.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr std::size_t recordsPerTake = 4096;
// Lines are written out this many at a time, so that a table of a million
// rows is never held as text whole.
constexpr int linesPerWrite = 4096;
// Between merges the records gather for this long rather than each one
// waking this thread, as the worker's nudges would: a file is read far faster
// than a link delivers, and the wake-ups and the queue's lock taken in turn
// cost more than merging.
constexpr unsigned long gatherMs = 2;

void mergeReadyRecords(ThreadNetmon &worker, PacketTableModel &model)
{
    for (;;) {
        const RecordQueue::Batch batch = worker.takeRecords(recordsPerTake);
        for (const RecordQueue::AddressName &name : batch.names)
            model.nameAddress(name.address, name.text);
        for (const NetworkInformation &record : batch.records)
            model.addItemToModel(record);
        if (batch.records.empty() || !batch.more)
            return;
    }
}

// Model rows in the order the window shows them before any header click: by
// Timestamp, newest first, rows of one sort value in the model's order, as
// the view's stable sort leaves them.
QList<int> rowsNewestFirst(const PacketTableModel &model)
{
    std::vector<qlonglong> timestamps(size_t(model.mergedRowCount()));
    for (int row = 0; row < model.mergedRowCount(); ++row) {
        SortValueSource::Value value;
        value.textWanted = false;
        model.sortValue(row, PacketTableModel::TimestampColumn, value);
        timestamps[size_t(row)] = value.number;
    }
    QList<int> rows(model.mergedRowCount());
    std::iota(rows.begin(), rows.end(), 0);
    std::stable_sort(rows.begin(), rows.end(),
                     [&timestamps](int left, int right) { return timestamps[size_t(left)] > timestamps[size_t(right)]; });
    return rows;
}

void writeUtf8(const QString &text, FILE *out)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
}

void writeTable(PacketTableModel &model, FILE *out)
{
    const QList<int> columns = exportedColumns();
    writeUtf8(conversationHeader(model, columns), out);
    const QList<int> rows = rowsNewestFirst(model);
    QString lines;
    for (qsizetype written = 0; written < rows.size(); ++written) {
        appendConversationLine(lines, model, rows[written], columns);
        if ((written + 1) % linesPerWrite == 0 || written + 1 == rows.size()) {
            writeUtf8(lines, out);
            lines.clear();
        }
    }
    std::fflush(out);
}

} // namespace

int printConversations(const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err)
{
    registerRecordTypes();
    PacketTableModel model;
    model.setRowLimit(rowLimit);
    // Observers hear of the rows once, at the end.
    model.setDeferredNotification(true);
    QString failure;
    bool opened = false;
    {
        ThreadNetmon worker;
        worker.setCaptureFile(path);
        if (!resolveNames)
            worker.toggleNameResolution();
        // No event loop runs here: the message is taken on the worker's
        // thread and read once the worker has finished.
        QObject::connect(&worker, &ThreadNetmon::sendStatusbarMessage, [&failure](const StatusbarMessage &message) {
            if (message.error)
                failure = message.statusText;
        });
        QObject::connect(&worker, &ThreadNetmon::setCaptureRunning, [&opened] { opened = true; });
        worker.start();
        bool finished = false;
        do {
            finished = worker.wait(gatherMs);
            mergeReadyRecords(worker, model);
        } while (!finished);
    }
    if (opened) {
        model.publishChanges();
        writeTable(model, out);
    }
    if (model.framesPastRowLimit() > 0)
        std::fprintf(err, "lynxet: %s: %llu frames not shown: the table holds at most %d rows (--row-limit)\n",
                     path.toLocal8Bit().constData(),
                     static_cast<unsigned long long>(model.framesPastRowLimit()), rowLimit);
    if (failure.isEmpty())
        return 0;
    // The worker's text names the file.
    std::fprintf(err, "lynxet: %s\n", failure.toLocal8Bit().constData());
    return 1;
}
