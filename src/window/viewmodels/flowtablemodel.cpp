/*
 * Supplies the flow table's side of ViewTableModel. A model row number indexes tables.flows()
 * directly, and the cells, headers and filters are built from that row's protocol, two addresses
 * and ports. The static_assert keeps the protocol class constants equal to the proxy's kinds, so
 * the values from protocolsOf can be compared with those kinds directly.
 */
#include "window/flowtablemodel.h"

#include "conversations/tabletext.h"
#include "display/capturefilter.h"

static_assert(unsigned(protocolClassTcp) == ProtocolSource::Tcp && unsigned(protocolClassUdp) == ProtocolSource::Udp
                  && unsigned(protocolClassIcmp) == ProtocolSource::Icmp
                  && unsigned(protocolClassArp) == ProtocolSource::Arp
                  && unsigned(protocolClassOther) == ProtocolSource::Other,
              "the protocol classes are the proxy's kinds");

FlowTableModel::FlowTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs,
                             QObject* parent)
    : ViewTableModel(tables, labels, programs, FlowColumn::Count, parent)
{
}

bool FlowTableModel::listsPortIn(int row, int first, int last) const
{
    const FlowTable::Row& flow = tables.flows().row(size_t(row));
    const auto inRange = [first, last](uint16_t port) { return port >= first && port <= last; };
    // The range is inclusive and either end may match. A search for port 53 passes 53 and 53, and
    // matches when portA or portB is 53. A protocol without ports never matches.
    return FlowTable::hasPorts(flow.protocol) && (inRange(flow.portA) || inRange(flow.portB));
}

unsigned FlowTableModel::protocolsOf(int row) const
{
    const FlowTable::Row& flow = tables.flows().row(size_t(row));
    // The class depends on the family of the first address as well as the protocol number.
    return protocolClassOf(flow.protocol, tables.addresses().family(flow.a));
}

Cell FlowTableModel::cellAt(int row, int column, int64_t nowSecond) const
{
    return flowCell(tables.flows().row(size_t(row)), tables.addresses(), column, nowSecond);
}

const char* FlowTableModel::header(int column) const
{
    return flowHeader(column);
}

const Activity& FlowTableModel::activityOf(int row) const
{
    return tables.flows().row(size_t(row)).activity;
}

void FlowTableModel::takeTableChanges(TableChanges& changes)
{
    tables.flows().takeChanges(changes);
}

int FlowTableModel::rateColumn() const
{
    return FlowColumn::Rate;
}

bool FlowTableModel::isSizeColumn(int column) const
{
    return column == FlowColumn::BytesAToB || column == FlowColumn::BytesBToA;
}

int FlowTableModel::programColumn() const
{
    return FlowColumn::Program;
}

const ProgramLabel* FlowTableModel::programOf(int row) const
{
    // Program labels of flows are looked up by the row number itself.
    return programs.ofFlow(uint32_t(row));
}

QString FlowTableModel::hostAddress(int row) const
{
    return QString::fromStdString(addressText(tables.addresses(), tables.flows().row(size_t(row)).a));
}

QString FlowTableModel::peerAddress(int row) const
{
    return QString::fromStdString(addressText(tables.addresses(), tables.flows().row(size_t(row)).b));
}

QString FlowTableModel::captureFilter(int row) const
{
    const FlowTable::Row& flow = tables.flows().row(size_t(row));
    std::vector<uint16_t> ports;
    // Ports are passed only for protocols that have them. Otherwise the vector stays empty.
    if (FlowTable::hasPorts(flow.protocol))
        ports = {flow.portA, flow.portB};
    const AddressTable& addresses = tables.addresses();
    // The filter is IPv6 when the first address is.
    return QString::fromStdString(conversationCaptureFilter(flow.protocol, addresses.family(flow.a) == AddressFamily::Ipv6,
                                                            addressText(addresses, flow.a),
                                                            addressText(addresses, flow.b), std::move(ports)));
}
