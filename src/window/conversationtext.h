#pragma once

#include <QList>
#include <QString>

class PacketTableModel;

// The conversation table as the clipboard carries it, and as --print writes
// it: a header line, then one line per given row of the model, in the order
// given. Fields are the cells' plain texts, separated by tabs, as they stand
// (no quoting); every line ends with a line feed. The eight columns from
// Timestamp to Bytes come first, under the header names "Direction" and "Byte
// Count", then the extra columns given, under their own header names.
QString conversationText(const PacketTableModel &model, const QList<int> &modelRows,
                         const QList<int> &extraColumns = {});
