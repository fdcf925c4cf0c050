#pragma once

#include "attribution/attribution.h"
#include "attribution/flowkey.h"
#include "conversations/framerecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What the Program column shows for one row: the distinct program names of
// its flows ("(user NAME)" for a socket whose process could not be read),
// and a line per program for the tooltip. A label only grows: a row keeps
// the names it had after the programs ended.
struct ProgramLabel
{
    // Past these a row takes no more, so that labelling a flow costs the
    // same however many programs its conversation or host had.
    static constexpr std::size_t mostNames = 16;
    static constexpr std::size_t mostDetails = 32;

    std::vector<std::string> names;
    std::vector<std::string> details;

    void add(const Attribution& attribution);
    // The names joined by ", ".
    std::string text() const;
    // The details, one per line.
    std::string detailText() const;
    bool lists(const std::string& name) const;
};

// The rows a flow opened or merged into when its first frame came: where its
// attribution is shown once it is known.
struct FlowRows
{
    uint32_t flow = 0;
    uint32_t conversation = 0; // ConversationTable::noRow where conversations are not kept
    AddressId a = 0;
    AddressId b = 0;
};

// The program labels of a capture's rows, kept beside its tables: flows by
// row, conversations by row and hosts by address. Flows wait here, by their
// canonical key, for an attribution asked for elsewhere; an answer for a
// flow not waiting (one from before a clear) is let go.
class ProgramLabels
{
public:
    void expect(const FlowKey& key, const FlowRows& rows);
    // The rows that took the attribution, or none when no flow waited for it.
    std::optional<FlowRows> label(const FlowKey& key, const Attribution& attribution);
    void label(const FlowRows& rows, const Attribution& attribution);

    const ProgramLabel* ofFlow(uint32_t row) const;
    const ProgramLabel* ofConversation(uint32_t row) const;
    const ProgramLabel* ofHost(AddressId address) const;
    std::size_t waiting() const { return expected.size(); }

    void clear();

private:
    static const ProgramLabel* find(const std::unordered_map<uint32_t, ProgramLabel>& labels, uint32_t key);

    std::unordered_map<FlowKey, FlowRows, FlowKeyHash> expected;
    std::unordered_map<uint32_t, ProgramLabel> flows;
    std::unordered_map<uint32_t, ProgramLabel> conversations;
    std::unordered_map<uint32_t, ProgramLabel> hosts;
};
