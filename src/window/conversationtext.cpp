/*
 * Names the conversation table's columns for export and builds its tab-separated text. The leading
 * columns take fixed names from firstColumnHeaders, and later columns take the model's header
 * texts. Cells come from the model's plain text.
 */
#include "window/conversationtext.h"

#include "window/packettablemodel.h"

namespace {

// Fixed since the clipboard's first version, for the programs that read it;
// the table shows two of them shorter, as "Dir" and "Bytes".
const char *const firstColumnHeaders[PacketTableModel::FirstExtraColumn] = {
    "Timestamp", "Protocol",       "Source IP",        "Source Port",
    "Direction", "Destination IP", "Destination Port", "Byte Count"};

} // namespace

QString exportedHeader(const PacketTableModel &model, int column)
{
    // Any other column, including a negative one, falls through to the model's own horizontal
    // header.
    if (column >= 0 && column < PacketTableModel::FirstExtraColumn)
        return QLatin1String(firstColumnHeaders[column]);
    return model.headerData(column, Qt::Horizontal).toString();
}

QString conversationText(const PacketTableModel &model, const QList<int> &modelRows, const QList<int> &extraColumns)
{
    // Every leading column always comes first; the extra columns follow in the order given, and a
    // column given twice is written twice.
    QList<int> columns;
    for (int column = 0; column < PacketTableModel::FirstExtraColumn; ++column)
        columns << column;
    columns << extraColumns;
    QStringList fields;
    for (int column : columns)
        fields << exportedHeader(model, column);
    QString text = fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    // Rows come out in the order of modelRows, and a row listed twice is written twice.
    for (int row : modelRows) {
        fields.clear();
        for (int column : columns)
            fields << model.plainText(row, column);
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}
