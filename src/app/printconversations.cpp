#include "app/printconversations.h"

#include "app/capturefilereading.h"

#include "window/conversationtext.h"
#include "window/packettablemodel.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Lines are written out this many at a time, so that a table of a million
// rows is never held as text whole.
constexpr int linesPerWrite = 4096;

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

void writeBytes(const std::string &text, FILE *out)
{
    std::fwrite(text.data(), 1, text.size(), out);
}

void writeTable(PacketTableModel &model, FILE *out)
{
    const QList<int> columns = exportedColumns();
    writeBytes(conversationHeader(model, columns), out);
    const QList<int> rows = rowsNewestFirst(model);
    std::string lines;
    for (qsizetype written = 0; written < rows.size(); ++written) {
        appendConversationLine(lines, model, rows[written], columns);
        if ((written + 1) % linesPerWrite == 0 || written + 1 == rows.size()) {
            writeBytes(lines, out);
            lines.clear();
        }
    }
    std::fflush(out);
}

} // namespace

int printConversations(const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err)
{
    PacketTableModel model;
    model.setRowLimit(rowLimit);
    // Observers hear of the rows once, at the end.
    model.setDeferredNotification(true);
    const FileReading reading = readCaptureFile(
        path, resolveNames, [&model](const NetworkInformation &record) { model.addItemToModel(record); },
        [&model](const RecordQueue::AddressName &name) { model.nameAddress(name.address, name.text); });
    if (reading.opened) {
        model.publishChanges();
        writeTable(model, out);
    }
    reportFramesPastRowLimit(path, model.framesPastRowLimit(), rowLimit, err);
    return reportFailure(reading, err);
}
