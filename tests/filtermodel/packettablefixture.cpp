#include "filtermodel/packettablefixture.h"

#include "window/packettablemodel.h"

#include <QAbstractItemModel>
#include <QTest>

#include <algorithm>

namespace {

// "10.0.0.1:80", "[2001:db8::1]:80", or an address alone.
void setEndpoint(const QString& endpoint, std::string& address, int& port, std::string& portText)
{
    const bool bracketed = endpoint.startsWith(u'[');
    const qsizetype colon = bracketed ? endpoint.indexOf(QLatin1String("]:"))
                                      : (endpoint.count(u':') == 1 ? endpoint.indexOf(u':') : -1);
    address = (bracketed ? endpoint.mid(1, colon - 1) : endpoint.left(colon)).toStdString();
    if (colon < 0)
        return;
    port = endpoint.mid(colon + (bracketed ? 2 : 1)).toInt();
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
    record.bytes = words[3].toULongLong();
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
        const int columns = std::min(model.columnCount(), int(PacketTableModel::FirstExtraColumn));
        for (int column = 0; column < columns; ++column)
            cells << renderCell(model.data(model.index(row, column), Qt::EditRole));
        rows << cells.join(u'|');
    }
    return rows;
}
