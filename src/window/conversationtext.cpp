#include "window/conversationtext.h"

#include "window/packettablemodel.h"

namespace {

const QString firstColumnsHeader = QStringLiteral(
    "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\tByte Count");

} // namespace

QString conversationHeader(const PacketTableModel &model, const QList<int> &extraColumns)
{
    QString text = firstColumnsHeader;
    for (int column : extraColumns)
        text += QLatin1Char('\t') + model.headerData(column, Qt::Horizontal).toString();
    text += QLatin1Char('\n');
    return text;
}

void appendConversationLine(QString &text, const PacketTableModel &model, int modelRow,
                            const QList<int> &extraColumns)
{
    for (int column = 0; column < PacketTableModel::FirstExtraColumn; ++column) {
        if (column > 0)
            text += QLatin1Char('\t');
        text += model.plainText(modelRow, column);
    }
    for (int column : extraColumns) {
        text += QLatin1Char('\t');
        text += model.plainText(modelRow, column);
    }
    text += QLatin1Char('\n');
}
