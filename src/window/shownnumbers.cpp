/*
 * Formats ports with service names and picks a keyword for protocols that the tables show only by
 * number.
 */
#include "window/shownnumbers.h"

#include "conversations/conversationtable.h"
#include "display/protocolnames.h"

QString withServiceName(const QString& port, const char* name)
{
    return QStringLiteral("%1 (%2)").arg(port, QLatin1String(name));
}

const char* numberedProtocolName(uint16_t protocol, AddressFamily family)
{
    // ARP is excluded by hand; TCP and similar cell kinds give null.
    const bool shownAsNumber
        = ConversationTable::cellKindOf(protocol, family) == ConversationTable::CellKind::None && protocol != protocolArp;
    return shownAsNumber ? ipProtocolName(protocol) : nullptr;
}
