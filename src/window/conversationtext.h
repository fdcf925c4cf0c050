#pragma once

#include <QList>
#include <QString>

class PacketTableModel;

// The conversation table as the clipboard carries it, and as --print writes
// it: a header line, then one line per row of the model, in the order the
// rows are given. Fields are the cells' plain texts, separated by tabs, as
// they stand (no quoting); every line ends with a line feed. The eight
// columns from Timestamp to Bytes come first, under the header names
// "Direction" and "Byte Count", then the extra columns given, under their own
// header names. Written a line at a time, so that a million rows can be
// written in slices.
QString conversationHeader(const PacketTableModel &model, const QList<int> &extraColumns = {});
void appendConversationLine(QString &text, const PacketTableModel &model, int modelRow,
                            const QList<int> &extraColumns = {});
