/*
 * Builds on-screen texts: names beside port numbers, SI-rounded sizes and rates, and exact figures
 * with locale grouping.
 */
#include "window/shownnumbers.h"

#include "conversations/conversationtable.h"
#include "conversations/valuelist.h"
#include "display/protocolnames.h"
#include "display/servicenames.h"
#include "display/units.h"

#include <QLocale>

#include <string>

namespace {

QString latin1Text(const std::string& text)
{
    // The explicit length keeps the whole string, embedded nulls included.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString withServiceName(const QString& port, const char* name)
{
    return QStringLiteral("%1 (%2)").arg(port, QLatin1String(name));
}

QString portsWithServiceNames(const ValueList& ports, uint16_t protocol, const ServiceNames& names)
{
    constexpr qsizetype shownLength = 200;
    QString text;
    for (uint16_t port : ports) {
        // The check comes before each port, so text can pass 200 by one entry; the ellipsis
        // appears only while ports remain.
        if (text.size() > shownLength)
            return text + QLatin1String(", ") + QChar(0x2026);
        if (!text.isEmpty())
            text += QLatin1String(", ");
        const char* name = names.name(protocol, port);
        // A port without a name shows as its bare number.
        text += name ? withServiceName(QString::number(port), name) : QString::number(port);
    }
    return text;
}

const char* numberedProtocolName(uint16_t protocol, AddressFamily family)
{
    const bool shownAsNumber
        = ConversationTable::cellKindOf(protocol, family) == ConversationTable::CellKind::None && protocol != protocolArp;
    return shownAsNumber ? ipProtocolName(protocol) : nullptr;
}

QString roundedSize(quint64 bytes)
{
    return latin1Text(siBytes(bytes));
}

QString roundedRate(quint64 bitsPerSecond)
{
    return latin1Text(siBitRate(double(bitsPerSecond)));
}

QString exactSize(quint64 bytes)
{
    // QLocale() is the default locale at the time of the call.
    return QStringLiteral("%1 bytes").arg(QLocale().toString(bytes));
}

QString exactRate(quint64 bitsPerSecond)
{
    return QStringLiteral("%1 bit/s").arg(QLocale().toString(bitsPerSecond));
}
