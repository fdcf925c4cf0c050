#pragma once

#include <QList>
#include <QString>

#include <string>

class PacketTableModel;

// The column's name in every export, the clipboard's, --print's and CSV's:
// the eight columns from Timestamp to Bytes under their long names "Direction"
// and "Byte Count", the others under the table's own header texts.
QString exportedHeader(const PacketTableModel &model, int column);

// The conversation table as the clipboard carries it, and as --print writes
// it: a header line, then one line per row of the model, in the order the
// rows are given. Fields are the cells' plain texts, separated by tabs, as
// they stand (no quoting); every line ends with a line feed. Written in
// UTF-8 a line at a time, so that a million rows can be written in slices.
//
// The columns written: the eight from Timestamp to Bytes, then the extra
// columns given.
QList<int> exportedColumns(const QList<int> &extraColumns = {});
std::string conversationHeader(const PacketTableModel &model, const QList<int> &columns);
void appendConversationLine(std::string &text, const PacketTableModel &model, int modelRow, const QList<int> &columns);
