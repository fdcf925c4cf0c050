/*
 * Turns an Attribution into text: a one-line label of program names then owners, each part only
 * once, and detail lines per program and owner.
 */
#include "attribution/attribution.h"

#include <algorithm>

namespace {

std::string ownerText(const std::string &user)
{
    return "(user " + user + ")";
}

void appendOnce(std::vector<std::string> &texts, const std::string &text)
{
    if (std::find(texts.begin(), texts.end(), text) == texts.end())
        texts.push_back(text);
}

} // namespace

std::string attributionLabel(const Attribution &attribution)
{
    std::vector<std::string> parts;
    for (const Program &program : attribution.programs)
        appendOnce(parts, program.name);
    for (const std::string &owner : attribution.owners)
        appendOnce(parts, ownerText(owner));
    std::string label;
    // For example, two programs named "ssh" and the owner "root" give "ssh, (user root)".
    for (const std::string &part : parts)
        label += (label.empty() ? "" : ", ") + part;
    return label;
}

std::vector<std::string> attributionDetails(const Attribution &attribution)
{
    std::vector<std::string> lines;
    // Unlike the label, programs are not merged here, so each process gets its own line with its
    // pid; only the owner lines are added once.
    for (const Program &program : attribution.programs)
        lines.push_back(program.name + " (pid " + std::to_string(program.pid) + ", user " + program.user
                        + "): " + program.commandLine);
    for (const std::string &owner : attribution.owners)
        appendOnce(lines, ownerText(owner));
    return lines;
}
