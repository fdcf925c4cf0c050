#pragma once

// A scripted stand-in for libpcap, built as a shared object.
//
// The engine loads the library by file name with dlopen; a test links the
// same file (target `fakepcap_paths`), so both reach one loaded instance and
// the control calls below script what the engine sees. FAKEPCAP_PATH is the
// file to give the engine. Two more builds of the same source are separate
// instances that this API does not reach: FAKEPCAP_NOSEND_PATH lacks
// pcap_sendpacket (a missing required entry point), FAKEPCAP_BARE_PATH lacks
// every optional one (pcap_breakloop, pcap_stats, pcap_geterr, pcap_datalink,
// pcap_datalink_val_to_name, pcap_compile, pcap_setfilter, pcap_freecode); it
// opens, and its reads time out at once.
//
// Its capture filters pass every frame. A program run that loads it in place
// of libpcap (LD_LIBRARY_PATH) with FAKEPCAP_HOLD_COMPILE set in its
// environment starts with its compiles held, and no one to release them.
//
//   fakepcap_reset();
//   fakepcap_push_frame(bytes, 60, 60);
//   fakepcap_push_result(-2);
//   Netmon engine("eth0", {FAKEPCAP_PATH}, adapters);
//
// Reads take the script in order. When it is empty the read idles as set by
// fakepcap_set_idle; frames pushed while a read idles are delivered to it.
// Every entry point is thread-safe.

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FAKEPCAP_OPEN_OK = 0,
    FAKEPCAP_OPEN_REFUSED = 1,             // pcap_open_live returns NULL with the message
    FAKEPCAP_OPEN_HANDLE_WITH_MESSAGE = 2, // a handle and the message in the error buffer
};

enum {
    FAKEPCAP_IDLE_TIMEOUT = 0, // wait timeoutMs, then return 0 (pcap_breakloop: -2 at once)
    FAKEPCAP_IDLE_BLOCK = 1,   // wait until pcap_breakloop, then return -2
};

// Empty script, open OK and not held, compiles not held, idle time-out 0 ms, every counter 0;
// handles still open turn stale.
void fakepcap_reset(void);
void fakepcap_push_frame(const unsigned char *bytes, unsigned caplen, unsigned len);
// 0 time-out, -1 error, -2 end of file or break, anything else as given.
void fakepcap_push_result(int result);
// -1, with the message pcap_geterr answers from then on.
void fakepcap_push_error(const char *message);
void fakepcap_set_open(int mode, const char *message);
// While held, pcap_open_live waits (fakepcap_opens_waiting counts it).
void fakepcap_hold_open(int hold);
// While held, pcap_compile waits (fakepcap_compiles_waiting counts it).
void fakepcap_hold_compile(int hold);
// What pcap_datalink answers; DLT_EN10MB after a reset.
void fakepcap_set_datalink(int linkType);
// What pcap_stats answers from then on: result 0 with the three counters, or
// a failure with nothing filled in. All 0 after a reset.
void fakepcap_set_stats(int result, unsigned received, unsigned dropped, unsigned interfaceDropped);
void fakepcap_set_idle(int mode, int timeoutMs);

// Calls of pcap_open_live (refused ones too), pcap_close calls on open
// handles, handles open now.
int fakepcap_open_count(void);
int fakepcap_close_count(void);
int fakepcap_open_handles(void);
int fakepcap_breakloop_count(void);
int fakepcap_read_count(void);
// Reads currently waiting in the idle state (a test can wait for a reader to block).
int fakepcap_blocked_reads(void);
int fakepcap_opens_waiting(void);
int fakepcap_compiles_waiting(void);
// Calls made with a handle that was never opened or is closed already; each
// also writes a line to stderr. Must stay 0.
int fakepcap_stale_handle_count(void);
int fakepcap_script_length(void);

const char *fakepcap_last_device(void);
const char *fakepcap_last_filter(void);
int fakepcap_last_promisc(void);
int fakepcap_last_snaplen(void);
int fakepcap_last_timeout(void);

#ifdef __cplusplus
}
#endif
