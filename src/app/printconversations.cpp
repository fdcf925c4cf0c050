#include "app/printconversations.h"

#include "app/capturefilereading.h"

#include "window/conversationtext.h"
#include "window/packettablemodel.h"

#include <algorithm>
#include <numeric>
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
