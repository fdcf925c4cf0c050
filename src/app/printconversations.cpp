#include "app/printconversations.h"

#include "app/capturefilereading.h"

#include "filtermodel/mysortfilterproxymodel.h"
#include "window/conversationtext.h"
#include "window/packettablemodel.h"

namespace {

// Lines are written out this many at a time, so that a table of a million
// rows is never held as text whole.
constexpr int linesPerWrite = 4096;

// Model rows in the order the window shows them before any header click.
QList<int> rowsNewestFirst(PacketTableModel &model)
{
    MySortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.sort(PacketTableModel::TimestampColumn, Qt::DescendingOrder);
    QList<int> rows;
    rows.reserve(proxy.rowCount());
    for (int row = 0; row < proxy.rowCount(); ++row)
        rows << proxy.mapToSource(proxy.index(row, 0)).row();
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
    const FileReading reading =
        readCaptureFile(path, resolveNames, [&model](const NetworkInformation &record) { model.addItemToModel(record); });
    if (reading.opened) {
        model.publishChanges();
        writeTable(model, out);
    }
    if (model.framesPastRowLimit() > 0)
        std::fprintf(err, "lynxet: %s: %llu frames not shown: the table holds at most %d rows (--row-limit)\n",
                     path.toLocal8Bit().constData(),
                     static_cast<unsigned long long>(model.framesPastRowLimit()), rowLimit);
    return reportFailure(reading, err);
}
