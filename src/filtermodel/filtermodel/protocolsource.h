#pragma once

// A source model whose rows say which kinds of traffic they carry, for
// MySortFilterProxyModel's protocol switches: a host's row carries several,
// and no row need have a Protocol column to read. A row is hidden when every
// kind it carries is switched off; a row that carries none is never hidden.
class ProtocolSource
{
public:
    enum Kind : unsigned { Tcp = 1, Udp = 2, Icmp = 4, Arp = 8, Other = 16 };

    virtual ~ProtocolSource() = default;
    // The kinds the row carries, as Kind bits.
    virtual unsigned protocolsOf(int row) const = 0;

protected:
    ProtocolSource() = default;
    ProtocolSource(const ProtocolSource &) = default;
    ProtocolSource &operator=(const ProtocolSource &) = default;
};
