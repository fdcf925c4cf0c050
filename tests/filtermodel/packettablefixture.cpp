#include "filtermodel/packettablefixture.h"

#include "window/packettablemodel.h"

#include <QAbstractItemModel>
#include <QTest>

namespace {

void setEndpoint(const QString& endpoint, std::string& address, int& port, std::string& portText)
{
    const qsizetype colon = endpoint.indexOf(u':');
    address = endpoint.left(colon).toStdString();
    if (colon < 0)
        return;
    port = endpoint.mid(colon + 1).toInt();
    portText = std::to_string(port);
}

} // namespace

NetworkInformation packet(const QString& notation)
{
    const QStringList words = notation.split(u' ');
    if (words.size() < 4)
        qFatal("bad packet notation: %s", qPrintable(notation));
    NetworkInformation record;
    record.protocol = words[0].toStdString();
    setEndpoint(words[1], record.sourceIp, record.sourcePort, record.sourcePortText);
    setEndpoint(words[2], record.destinationIp, record.destinationPort,
                record.destinationPortText);
    record.bytes = words[3].toInt();
    record.icmpType = words.mid(4).join(u' ').toStdString();
    return record;
}

void mergeAll(PacketTableModel& model, const QStringList& notations)
{
    for (const QString& notation : notations) {
        if (notation == QLatin1String("clear"))
            model.clear();
        else
            model.addItemToModel(packet(notation));
    }
}

QString renderCell(const QVariant& value)
{
    const bool number = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong;
    return (number ? QStringLiteral("#") : QString()) + value.toString();
}

QStringList renderRows(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << renderCell(model.data(model.index(row, column)));
        rows << cells.join(u'|');
    }
    return rows;
}
