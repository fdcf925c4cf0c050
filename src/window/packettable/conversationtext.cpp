/*
 * Builds the tab-separated text copied from the conversations table: a header line, then one line
 * per row. Every line holds the fixed first columns, followed by whichever extra columns are asked
 * for. The fixed columns take their header names from a list of their own, while every other
 * column takes the model's header text.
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
    // Only columns below FirstExtraColumn use the fixed names. Any other column, a negative one
    // included, goes to the model.
    if (column >= 0 && column < PacketTableModel::FirstExtraColumn)
        return QLatin1String(firstColumnHeaders[column]);
    return model.headerData(column, Qt::Horizontal).toString();
}

QList<int> exportedColumns(const QList<int> &extraColumns)
{
    QList<int> columns;
    for (int column = 0; column < PacketTableModel::FirstExtraColumn; ++column)
        columns << column;
    // The fixed columns always lead, in order. The extra columns follow as given, duplicates
    // included.
    return columns << extraColumns;
}

std::string conversationHeader(const PacketTableModel &model, const QList<int> &columns)
{
    QStringList names;
    for (int column : columns)
        names << exportedHeader(model, column);
    return (names.join(QLatin1Char('\t')) + QLatin1Char('\n')).toStdString();
}

void appendConversationLine(std::string &text, const PacketTableModel &model, int modelRow, const QList<int> &columns)
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        // The tab goes between fields only, so a line has no trailing tab.
        if (i > 0)
            text += '\t';
        model.appendPlainText(text, modelRow, columns[i]);
    }
    text += '\n';
}
