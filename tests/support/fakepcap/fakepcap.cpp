/*
 * Implements libpcap's C entry points over one process-wide State guarded by a single mutex, so
 * tests drive capture through the fakepcap_ control calls. The control calls fill a queue of
 * script items and settings. pcap_next_ex pops the items in order, and when the queue is empty it
 * waits on the condition variable until a push, a breakloop, a close or a reset wakes it. Opens
 * and compiles can be held on the same condition variable until a test releases them. Handles stay
 * in State for the life of the process and are only marked closed, so each call that takes a
 * handle checks it against that list first and counts stale uses.
 */
#include "fakepcap.h"

#include <pcap/pcap.h>

#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The object behind pcap_t, one per successful open and owned by State::handles. Its fields are
// read and written with the State mutex held.
struct pcap
{
    // Kept on the handle so the data pointer that pcap_next_ex hands out stays valid until the
    // next delivered frame on the same handle replaces it.
    std::vector<unsigned char> frame; // the bytes handed out by the last read
    pcap_pkthdr header{};
    std::string error; // what pcap_geterr answers
    // Cleared by pcap_close or fakepcap_reset, after which isLiveHandle treats the handle as
    // stale.
    bool open = true;
    // Set by pcap_breakloop and consumed by the next read that finds the script empty; that read
    // returns PCAP_ERROR_BREAK once.
    bool breakRequested = false;
};

namespace {

// One scripted read result: a frame when result is 1, otherwise a return code plus the message
// that pcap_geterr will answer.
struct ScriptItem
{
    std::vector<unsigned char> bytes;
    // Reported as pcap_pkthdr::len. caplen always comes from bytes.size(), so the two can differ.
    unsigned length = 0;
    int result = 1; // 1: a frame; otherwise returned as it is
    std::string error;
};

// Everything the control API sets and the entry points read. Every access happens with mutex held.
struct State
{
    std::mutex mutex;
    // Notified on each change that a held open, a held compile or an idle read may be waiting for.
    std::condition_variable changed;
    std::deque<ScriptItem> script;
    int openMode = FAKEPCAP_OPEN_OK;
    std::string openMessage;
    bool holdOpen = false;
    int opensWaiting = 0;
    // A real program run has no one to call the control API: the environment
    // can hold its compiles from the start.
    bool holdCompile = std::getenv("FAKEPCAP_HOLD_COMPILE") != nullptr;
    int compilesWaiting = 0;
    std::string lastFilter;
    int linkType = DLT_EN10MB;
    int statsResult = 0;
    pcap_stat stats{};
    int idleMode = FAKEPCAP_IDLE_TIMEOUT;
    int idleTimeoutMs = 0;
    // Handles are never freed, so a stale handle can be recognised and a read
    // that outlives its close does not touch freed memory.
    std::vector<std::unique_ptr<pcap>> handles;
    int openCount = 0;
    int closeCount = 0;
    int openHandles = 0;
    int breakloopCount = 0;
    int readCount = 0;
    int blockedReads = 0;
    int staleHandleCount = 0;
    std::string lastDevice;
    // -1 until an open is recorded after start or reset; the same holds for lastSnaplen and
    // lastTimeout.
    int lastPromisc = -1;
    int lastSnaplen = -1;
    int lastTimeout = -1;
};

// Never destroyed: a capture thread may still be inside a call at exit.
State &state()
{
    // A function-local static, so the allocation happens once even when several threads make the
    // first call together. The State constructor reads FAKEPCAP_HOLD_COMPILE at that moment.
    static State *instance = new State;
    return *instance;
}

// Searches every handle ever opened. A pointer is live only if it is one of them and still open,
// so a closed handle, or one opened before a reset, fails. The caller must hold the mutex because
// this bumps staleHandleCount.
bool isLiveHandle(State &s, pcap_t *p, const char *caller)
{
    for (const auto &handle : s.handles) {
        if (handle.get() == p && handle->open)
            return true;
    }
    ++s.staleHandleCount;
    std::fprintf(stderr, "fakepcap: %s called with a stale handle %p\n", caller, static_cast<void *>(p));
    return false;
}

void copyMessage(char *errbuf, const std::string &message)
{
    // Passing the message through "%s" copies percent signs literally. snprintf cuts it to
    // PCAP_ERRBUF_SIZE, terminator included.
    if (errbuf)
        std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", message.c_str());
}

// Turns one script item into pcap_next_ex's result. A non-frame item only replaces the handle's
// error text and leaves header and data untouched. For example, a pushed result 0 returns a
// time-out and sets the error text to empty.
int deliver(pcap_t *p, ScriptItem item, pcap_pkthdr **header, const u_char **data)
{
    if (item.result != 1) {
        p->error = std::move(item.error);
        return item.result;
    }
    p->frame = std::move(item.bytes);
    // The time stamp is the moment of delivery, not of the push.
    gettimeofday(&p->header.ts, nullptr);
    p->header.caplen = static_cast<bpf_u_int32>(p->frame.size());
    p->header.len = item.length;
    if (header)
        *header = &p->header;
    if (data)
        *data = p->frame.data();
    return 1;
}

} // namespace

extern "C" {

// Restores the defaults under one lock and drops any queued items. blockedReads, opensWaiting and
// compilesWaiting are left alone because they track calls still waiting.
void fakepcap_reset(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.clear();
    s.openMode = FAKEPCAP_OPEN_OK;
    s.openMessage.clear();
    s.holdOpen = false;
    s.holdCompile = false;
    s.lastFilter.clear();
    s.linkType = DLT_EN10MB;
    s.statsResult = 0;
    s.stats = pcap_stat();
    s.idleMode = FAKEPCAP_IDLE_TIMEOUT;
    s.idleTimeoutMs = 0;
    s.openCount = s.closeCount = s.breakloopCount = s.readCount = 0;
    s.staleHandleCount = 0;
    s.lastDevice.clear();
    s.lastPromisc = s.lastSnaplen = s.lastTimeout = -1;
    // A handle left open by an earlier test turns stale.
    s.openHandles = 0;
    for (auto &handle : s.handles)
        handle->open = false;
    // Releases held opens and compiles. Idle reads wake too, find their handle closed and return
    // PCAP_ERROR.
    s.changed.notify_all();
}

void fakepcap_push_frame(const unsigned char *bytes, unsigned caplen, unsigned len)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copies caplen bytes, so the caller may reuse its buffer at once. len is kept apart for the
    // header's wire length.
    s.script.push_back(ScriptItem{std::vector<unsigned char>(bytes, bytes + caplen), len, 1, {}});
    s.changed.notify_all();
}

void fakepcap_push_result(int result)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // With no bytes, a pushed result of 1 delivers an empty frame with caplen 0.
    s.script.push_back(ScriptItem{{}, 0, result, {}});
    s.changed.notify_all();
}

void fakepcap_push_error(const char *message)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.push_back(ScriptItem{{}, 0, PCAP_ERROR, message ? message : ""});
    s.changed.notify_all();
}

void fakepcap_set_open(int mode, const char *message)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // No notify is needed: the mode is read only when an open gets past its hold.
    s.openMode = mode;
    s.openMessage = message ? message : "";
}

void fakepcap_hold_open(int hold)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.holdOpen = hold != 0;
    s.changed.notify_all();
}

void fakepcap_hold_compile(int hold)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.holdCompile = hold != 0;
    s.changed.notify_all();
}

void fakepcap_set_datalink(int linkType)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.linkType = linkType;
}

void fakepcap_set_stats(int result, unsigned received, unsigned dropped, unsigned interfaceDropped)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.statsResult = result;
    s.stats.ps_recv = received;
    s.stats.ps_drop = dropped;
    s.stats.ps_ifdrop = interfaceDropped;
}

void fakepcap_set_idle(int mode, int timeoutMs)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.idleMode = mode;
    s.idleTimeoutMs = timeoutMs;
    s.changed.notify_all();
}

// Defines one locked getter per counter. The cast narrows script.size() to int.
#define FAKEPCAP_COUNTER(name, field)            \
    int name(void)                               \
    {                                            \
        State &s = state();                      \
        std::lock_guard<std::mutex> lock(s.mutex); \
        return static_cast<int>(s.field);        \
    }

FAKEPCAP_COUNTER(fakepcap_open_count, openCount)
FAKEPCAP_COUNTER(fakepcap_close_count, closeCount)
FAKEPCAP_COUNTER(fakepcap_open_handles, openHandles)
FAKEPCAP_COUNTER(fakepcap_breakloop_count, breakloopCount)
FAKEPCAP_COUNTER(fakepcap_read_count, readCount)
FAKEPCAP_COUNTER(fakepcap_blocked_reads, blockedReads)
FAKEPCAP_COUNTER(fakepcap_opens_waiting, opensWaiting)
FAKEPCAP_COUNTER(fakepcap_compiles_waiting, compilesWaiting)
FAKEPCAP_COUNTER(fakepcap_stale_handle_count, staleHandleCount)
FAKEPCAP_COUNTER(fakepcap_script_length, script.size())
FAKEPCAP_COUNTER(fakepcap_last_promisc, lastPromisc)
FAKEPCAP_COUNTER(fakepcap_last_snaplen, lastSnaplen)
FAKEPCAP_COUNTER(fakepcap_last_timeout, lastTimeout)

// Valid until the next pcap_open_live or fakepcap_reset.
const char *fakepcap_last_device(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastDevice.c_str();
}

// Valid until the next pcap_compile or fakepcap_reset.
const char *fakepcap_last_filter(void)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lastFilter.c_str();
}

// Always reports an empty device list with success.
int pcap_findalldevs(pcap_if_t **alldevs, char *)
{
    if (alldevs)
        *alldevs = nullptr;
    return 0;
}

void pcap_freealldevs(pcap_if_t *)
{
}

pcap_t *pcap_open_live(const char *device, int snaplen, int promisc, int to_ms, char *errbuf)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Counted before the hold and before a refusal, so every call shows in fakepcap_open_count.
    ++s.openCount;
    ++s.opensWaiting;
    // The wait releases the mutex, which lets the test read opensWaiting and then release the
    // hold.
    s.changed.wait(lock, [&] { return !s.holdOpen; });
    --s.opensWaiting;
    s.lastDevice = device ? device : "";
    s.lastPromisc = promisc;
    s.lastSnaplen = snaplen;
    s.lastTimeout = to_ms;
    if (s.openMode == FAKEPCAP_OPEN_REFUSED) {
        copyMessage(errbuf, s.openMessage);
        return nullptr;
    }
    // This mode fills errbuf and still goes on to return a handle.
    if (s.openMode == FAKEPCAP_OPEN_HANDLE_WITH_MESSAGE)
        copyMessage(errbuf, s.openMessage);
    s.handles.push_back(std::make_unique<pcap>());
    ++s.openHandles;
    return s.handles.back().get();
}

int pcap_next_ex(pcap_t *p, pcap_pkthdr **header, const u_char **data)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Counts every call, including those with a stale handle.
    ++s.readCount;
    if (!isLiveHandle(s, p, "pcap_next_ex"))
        return PCAP_ERROR;
    // The deadline is fixed when the read starts. A read that is woken but loses the frame to
    // another reader waits only for the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.idleTimeoutMs);
    for (;;) {
        // Queued items come before a pending break, so a break requested while frames wait takes
        // effect only after they are read.
        if (!s.script.empty()) {
            ScriptItem item = std::move(s.script.front());
            s.script.pop_front();
            return deliver(p, std::move(item), header, data);
        }
        if (p->breakRequested) {
            p->breakRequested = false;
            return PCAP_ERROR_BREAK;
        }
        auto wakes = [&] { return !s.script.empty() || p->breakRequested || !p->open; };
        ++s.blockedReads;
        bool woken = true;
        // Block mode ignores the deadline. In time-out mode with idleTimeoutMs 0, wait_until finds
        // the deadline already past, checks the predicate once and returns false, so an empty
        // script gives 0 at once.
        if (s.idleMode == FAKEPCAP_IDLE_BLOCK)
            s.changed.wait(lock, wakes);
        else
            woken = s.changed.wait_until(lock, deadline, wakes);
        --s.blockedReads;
        // A close or reset during the wait turns the handle stale. The read then returns
        // PCAP_ERROR and is logged like any stale call.
        if (!isLiveHandle(s, p, "pcap_next_ex (closed while reading)"))
            return PCAP_ERROR;
        if (!woken)
            return 0;
    }
}

#ifndef FAKEPCAP_WITHOUT_OPTIONAL
void pcap_breakloop(pcap_t *p)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted even when the handle turns out stale.
    ++s.breakloopCount;
    if (!isLiveHandle(s, p, "pcap_breakloop"))
        return;
    // Set even when no read is waiting, so the next read that finds the script empty returns
    // PCAP_ERROR_BREAK without waiting.
    p->breakRequested = true;
    s.changed.notify_all();
}

int pcap_stats(pcap_t *p, pcap_stat *stats)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!isLiveHandle(s, p, "pcap_stats"))
        return PCAP_ERROR;
    // A failure result leaves *stats untouched.
    if (s.statsResult == 0 && stats)
        *stats = s.stats;
    return s.statsResult;
}

char *pcap_geterr(pcap_t *p)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A static empty buffer, so a stale handle still gets a string to print.
    static char stale[] = "";
    return isLiveHandle(s, p, "pcap_geterr") ? p->error.data() : stale;
}

int pcap_datalink(pcap_t *p)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return isLiveHandle(s, p, "pcap_datalink") ? s.linkType : PCAP_ERROR;
}

// Every expression compiles, to a program that passes every frame.
int pcap_compile(pcap_t *p, bpf_program *program, const char *expression, int, bpf_u_int32)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!isLiveHandle(s, p, "pcap_compile"))
        return PCAP_ERROR;
    // The handle is checked before the hold, and lastFilter is written only after the hold is
    // released.
    ++s.compilesWaiting;
    s.changed.wait(lock, [&] { return !s.holdCompile; });
    --s.compilesWaiting;
    s.lastFilter = expression ? expression : "";
    *program = bpf_program();
    return 0;
}

int pcap_setfilter(pcap_t *p, bpf_program *)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return isLiveHandle(s, p, "pcap_setfilter") ? 0 : PCAP_ERROR;
}

void pcap_freecode(bpf_program *)
{
}

// A few of the library's names; the rest are unknown, as new ones would be.
const char *pcap_datalink_val_to_name(int linkType)
{
    switch (linkType) {
    case DLT_EN10MB:
        return "EN10MB";
    case DLT_IEEE802_11_RADIO:
        return "IEEE802_11_RADIO";
    case DLT_BLUETOOTH_HCI_H4:
        return "BLUETOOTH_HCI_H4";
    default:
        return nullptr;
    }
}
#endif

#ifndef FAKEPCAP_WITHOUT_SENDPACKET
int pcap_sendpacket(pcap_t *p, const u_char *, int)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The packet bytes are ignored. Sending succeeds on any live handle.
    return isLiveHandle(s, p, "pcap_sendpacket") ? 0 : PCAP_ERROR;
}
#endif

void pcap_close(pcap_t *p)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A stale close only logs and counts as stale; closeCount and openHandles are left unchanged.
    if (!isLiveHandle(s, p, "pcap_close"))
        return;
    // The handle is marked rather than freed, so later calls with it are recognised as stale.
    p->open = false;
    ++s.closeCount;
    --s.openHandles;
    // Wakes reads idling on this handle so they return PCAP_ERROR instead of waiting on.
    s.changed.notify_all();
}

} // extern "C"
