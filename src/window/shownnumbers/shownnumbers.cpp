#include "window/shownnumbers.h"

#include "conversations/conversationtable.h"
#include "display/protocolnames.h"
#include "display/units.h"

#include <QLocale>

#include <string>

namespace {

QString latin1Text(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString withServiceName(const QString& port, const char* name)
{
    return QStringLiteral("%1 (%2)").arg(port, QLatin1String(name));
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
    return QStringLiteral("%1 bytes").arg(QLocale().toString(bytes));
}

QString exactRate(quint64 bitsPerSecond)
{
    return QStringLiteral("%1 bit/s").arg(QLocale().toString(bitsPerSecond));
}
