#pragma once

#include "attribution/attribution.h"
#include "attribution/flowkey.h"
#include "attribution/processindex.h"
#include "attribution/socketdiag.h"
#include "attribution/usernames.h"

// The work of attributing one flow: the socket at each local end from the
// kernel, the processes holding it from the index, and the owner's name
// where no process can be read. Use from one thread.
class FlowResolver
{
public:
    explicit FlowResolver(ProcessIndexSettings indexSettings = {});

    Attribution resolve(const FlowKey &key);
    const ProcessIndex::Counters &indexCounters() const { return index.counters(); }

private:
    void addHoldersOf(const DiagSocket &socket, Attribution &attribution);

    SocketDiag diag;
    ProcessIndex index;
    UserNames users;
};
