#pragma once

#include <QList>
#include <QString>

class PacketTableModel;

// The column's name in every export, the clipboard's, --print's and CSV's:
// the eight columns from Timestamp to Bytes under their long names "Direction"
// and "Byte Count", the others under the table's own header texts.
QString exportedHeader(const PacketTableModel &model, int column);

// The conversation table as the clipboard carries it, and as --print writes
// it: a header line, then one line per given row of the model, in the order
// given. Fields are the cells' plain texts, separated by tabs, as they stand
// (no quoting); every line ends with a line feed. The eight columns from
// Timestamp to Bytes come first, then the extra columns given.
QString conversationText(const PacketTableModel &model, const QList<int> &modelRows,
                         const QList<int> &extraColumns = {});
