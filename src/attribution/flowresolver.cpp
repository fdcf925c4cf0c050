/*
 * Attributes a flow by chaining three lookups. The kernel names the socket at a local end, the
 * process index names the processes holding it, and the user names give the socket owner's name
 * when no holding process can be read. Results from both ends of a local-to-local flow merge into
 * one Attribution without duplicates.
 */
#include "attribution/flowresolver.h"

#include <algorithm>

FlowResolver::FlowResolver(ProcessIndexSettings indexSettings) : index(std::move(indexSettings)) {}

Attribution FlowResolver::resolve(const FlowKey &key)
{
    Attribution attribution;
    // The reversed key is tried only when both ends are local; otherwise the loop stops after the
    // flow as given.
    for (const FlowKey &end : {key, key.reversed()}) {
        if (const std::optional<DiagSocket> socket = diag.findSocket(end))
            addHoldersOf(*socket, attribution);
        if (!key.remoteIsLocal)
            break;
    }
    return attribution;
}

void FlowResolver::addHoldersOf(const DiagSocket &socket, Attribution &attribution)
{
    // If no readable process holds the socket, its owner is recorded by name instead.
    const std::vector<ProcessInfo> processes = index.holdersOf(socket.inode, socket.uid);
    if (processes.empty()) {
        const std::string &owner = users.nameOf(socket.uid);
        // Owners are kept unique by name, so two sockets of the same user give one entry.
        if (std::find(attribution.owners.begin(), attribution.owners.end(), owner) == attribution.owners.end())
            attribution.owners.push_back(owner);
        return;
    }
    for (const ProcessInfo &process : processes) {
        // Programs are kept unique by pid, so a process holding both ends of a loopback flow is
        // named once.
        const bool named = std::any_of(attribution.programs.begin(), attribution.programs.end(),
                                       [&](const Program &program) { return program.pid == process.pid; });
        if (!named)
            attribution.programs.push_back(
                {process.pid, process.name, users.nameOf(process.uid), process.commandLine});
    }
}
