/*
 * Builds the Program labels of flow, conversation and host rows from attributions, and parks each
 * flow's rows under its canonical key until an attribution for it arrives. expect stores the rows;
 * label by key takes them out once and spreads the attribution to the flow, to its conversation
 * when one is kept, and to both host addresses.
 */
#include "merge/programlabels.h"

#include "conversations/conversationtable.h"

#include <algorithm>

namespace {

void appendOnce(std::vector<std::string>& texts, const std::string& text, std::size_t most)
{
    // Duplicates and anything past the cap are skipped, so a full label keeps its earliest entries
    // and drops newer ones.
    if (texts.size() < most && std::find(texts.begin(), texts.end(), text) == texts.end())
        texts.push_back(text);
}

std::string joined(const std::vector<std::string>& texts, const char* separator)
{
    std::string text;
    for (const std::string& part : texts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

} // namespace

void ProgramLabel::add(const Attribution& attribution)
{
    for (const Program& program : attribution.programs)
        appendOnce(names, program.name, mostNames);
    for (const std::string& owner : attribution.owners)
        appendOnce(names, "(user " + owner + ")", mostNames);
    for (const std::string& line : attributionDetails(attribution))
        appendOnce(details, line, mostDetails);
}

std::string ProgramLabel::text() const
{
    return joined(names, ", ");
}

std::string ProgramLabel::detailText() const
{
    return joined(details, "\n");
}

bool ProgramLabel::lists(const std::string& name) const
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void ProgramLabels::expect(const FlowKey& key, const FlowRows& rows)
{
    // A second expect for the same canonical key replaces the rows left waiting by the first.
    expected[canonicalFlowKey(key)] = rows;
}

std::optional<FlowRows> ProgramLabels::label(const FlowKey& key, const Attribution& attribution)
{
    const auto waiting = expected.find(canonicalFlowKey(key));
    if (waiting == expected.end())
        return std::nullopt;
    const FlowRows rows = waiting->second;
    // Erased before labelling, so a repeated answer for the same flow finds nothing and returns
    // none.
    expected.erase(waiting);
    label(rows, attribution);
    return rows;
}

void ProgramLabels::label(const FlowRows& rows, const Attribution& attribution)
{
    // An empty attribution creates no entries, so the row lookups still return null for those
    // rows.
    if (attribution.empty())
        return;
    flows[rows.flow].add(attribution);
    if (rows.conversation != ConversationTable::noRow)
        conversations[rows.conversation].add(attribution);
    hosts[rows.a].add(attribution);
    // A flow whose two ends share one address labels that host only once.
    if (rows.b != rows.a)
        hosts[rows.b].add(attribution);
}

const ProgramLabel* ProgramLabels::find(const std::unordered_map<uint32_t, ProgramLabel>& labels, uint32_t key)
{
    const auto found = labels.find(key);
    // Null for a row that has never taken a non-empty attribution.
    return found == labels.end() ? nullptr : &found->second;
}

const ProgramLabel* ProgramLabels::ofFlow(uint32_t row) const
{
    return find(flows, row);
}

const ProgramLabel* ProgramLabels::ofConversation(uint32_t row) const
{
    return find(conversations, row);
}

const ProgramLabel* ProgramLabels::ofHost(AddressId address) const
{
    return find(hosts, address);
}

void ProgramLabels::clear()
{
    expected.clear();
    flows.clear();
    conversations.clear();
    hosts.clear();
}
