#pragma once

#include <QMetaType>
#include <QString>

#include <string>

// A hardware address as the decoder saw it.
struct MacAddress
{
    std::string text;     // "00-1A-2B-3C-4D-5E"; empty for an all-zero address
    bool isLocal = false; // equals the address of one of this machine's adapters
};

// One accepted frame as the window receives it. Crosses threads by value.
struct NetworkInformation
{
    MacAddress destinationMac;
    MacAddress sourceMac;
    bool incoming = false;
    std::string protocol;
    std::string destinationIp;
    int destinationPort = 0;
    std::string destinationPortText;
    std::string sourceIp;
    int sourcePort = 0;
    std::string sourcePortText;
    std::string icmpType;
    quint64 bytes = 0; // the frame's length on the wire
    qint64 timeMs = -1; // the frame's own time, in ms since the epoch; -1: when it is handled
};

struct StatusbarMessage
{
    bool error = false;
    QString statusText;
};

Q_DECLARE_METATYPE(NetworkInformation)
Q_DECLARE_METATYPE(StatusbarMessage)

// Direction texts of the packet table, shared by every row.
extern const QString oneWayText;
extern const QString twoWayText;

// Registers NetworkInformation and StatusbarMessage, in that order, under their
// own names so that queued connections can carry them.
void registerRecordTypes();
