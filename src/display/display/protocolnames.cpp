/*
 * Maps an IP protocol number to its keyword by a binary search over a constant table kept in
 * ascending order of number. A number the table lacks gives null.
 */
#include "display/protocolnames.h"

#include <algorithm>
#include <iterator>

namespace {

struct ProtocolName
{
    uint16_t number;
    const char* name;
};

// Sorted by number.
constexpr ProtocolName protocolNames[] = {
    {0, "HOPOPT"},      {1, "ICMP"},        {2, "IGMP"},      {3, "GGP"},       {4, "IPv4"},
    {5, "ST"},          {6, "TCP"},         {8, "EGP"},       {9, "IGP"},       {12, "PUP"},
    {17, "UDP"},        {22, "XNS-IDP"},    {27, "RDP"},      {29, "ISO-TP4"},  {33, "DCCP"},
    {36, "XTP"},        {37, "DDP"},        {41, "IPv6"},     {43, "IPv6-Route"}, {44, "IPv6-Frag"},
    {45, "IDRP"},       {46, "RSVP"},       {47, "GRE"},      {50, "ESP"},      {51, "AH"},
    {55, "MOBILE"},     {57, "SKIP"},       {58, "IPv6-ICMP"}, {59, "IPv6-NoNxt"}, {60, "IPv6-Opts"},
    {73, "CPHB"},       {81, "VMTP"},       {88, "EIGRP"},    {89, "OSPF"},     {93, "AX.25"},
    {94, "IPIP"},       {97, "ETHERIP"},    {98, "ENCAP"},    {103, "PIM"},     {108, "IPComp"},
    {112, "VRRP"},      {113, "PGM"},       {115, "L2TP"},    {124, "ISIS"},    {132, "SCTP"},
    {133, "FC"},        {135, "Mobility Header"}, {136, "UDPLite"}, {137, "MPLS-in-IP"}, {138, "manet"},
    {139, "HIP"},       {140, "Shim6"},     {141, "WESP"},    {142, "ROHC"},    {143, "Ethernet"},
};

} // namespace

const char* ipProtocolName(uint16_t number)
{
    // lower_bound needs the table sorted by number, so an entry added out of order makes look-ups
    // miss. For example, 47 lands on GRE, while 7 lands on {8, "EGP"}, whose number differs, so it
    // gives null.
    const auto found = std::lower_bound(std::begin(protocolNames), std::end(protocolNames), number,
                                        [](const ProtocolName& entry, uint16_t wanted) { return entry.number < wanted; });
    // The end check covers numbers above the last entry, such as 200, where lower_bound returns
    // the end.
    return found != std::end(protocolNames) && found->number == number ? found->name : nullptr;
}
