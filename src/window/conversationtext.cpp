#include "window/conversationtext.h"

#include "window/packettablemodel.h"

namespace {

const QString firstColumnsHeader = QStringLiteral(
    "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\tByte Count");

} // namespace

QString conversationText(const PacketTableModel &model, const QList<int> &modelRows, const QList<int> &extraColumns)
{
    QString text = firstColumnsHeader;
    for (int column : extraColumns)
        text += QLatin1Char('\t') + model.headerData(column, Qt::Horizontal).toString();
    text += QLatin1Char('\n');
    for (int row : modelRows) {
        QStringList fields;
        for (int column = 0; column < PacketTableModel::FirstExtraColumn; ++column)
            fields << model.plainText(row, column);
        for (int column : extraColumns)
            fields << model.plainText(row, column);
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}
