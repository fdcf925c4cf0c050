#pragma once

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "merge/addressnames.h"
#include "merge/programlabels.h"
#include "records/records.h"
#include "views/viewtables.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// The tables one capture merges into, over one set of interned addresses and
// one set of host names: each record's addresses are interned once, whatever
// the number of views.
//
// Each table kept holds at most rowLimit() rows. A record that would open a
// row past it in any of them merges into none, keeps nothing (not even its
// addresses) and is counted in framesPastRowLimit(), so that every view shows
// the same frames. Hosts need no check of their own: each is an address of a
// flow, so there are at most twice as many.
class CaptureTables
{
public:
    enum class Kept { Conversations, FlowsAndHosts, All };
    static constexpr size_t defaultRowLimit = 2000000;

    // A TCP or UDP flow opened: the record that opened it and the rows it took.
    using FlowOpened = std::function<void(const NetworkInformation&, const FlowRows&)>;

    explicit CaptureTables(Kept kept = Kept::All);

    // The conversation row the record merged into (ConversationTable::noRow
    // where conversations are not kept); nothing when it was past the limit.
    std::optional<uint32_t> add(const NetworkInformation& record);
    // The conversation row the record would merge into, or noRow; changes nothing.
    uint32_t findConversationRow(const NetworkInformation& record) const;

    // A lower limit than the rows held keeps them, and opens no more.
    void setRowLimit(size_t limit);
    size_t rowLimit() const;
    // Records since the last clear that would have opened a row past the limit.
    uint64_t framesPastRowLimit() const;

    // Called on the merging thread for each flow that opens, where flows are kept.
    void setFlowOpened(FlowOpened opened);

    // Drops every row, address, program label and the count past the limit;
    // names stay.
    void clear();

    const AddressTable& addresses() const { return addressTable; }
    ConversationTable& conversations() { return conversationTable; }
    const ConversationTable& conversations() const { return conversationTable; }
    ViewTables& views() { return viewTables; }
    const ViewTables& views() const { return viewTables; }
    AddressNames& names() { return addressNames; }
    const AddressNames& names() const { return addressNames; }
    ProgramLabels& programs() { return programLabels; }
    const ProgramLabels& programs() const { return programLabels; }

private:
    bool keepsConversations() const;
    bool keepsFlows() const;
    bool opensRowPastLimit(const NetworkInformation& record) const;
    // The record with the ids its addresses have, when both have one.
    std::optional<FrameRecord> knownFrame(const NetworkInformation& record) const;

    const Kept kept;
    AddressTable addressTable;
    ConversationTable conversationTable{addressTable};
    ViewTables viewTables{addressTable};
    AddressNames addressNames{addressTable};
    ProgramLabels programLabels;
    FlowOpened flowOpened;
    size_t limit = defaultRowLimit;
    uint64_t pastLimit = 0;
};
