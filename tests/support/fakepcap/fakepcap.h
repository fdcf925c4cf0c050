#pragma once

// A scripted stand-in for libpcap, built as a shared object.
//
// The engine loads the library by file name with dlopen; a test links the
// same file (target `fakepcap_paths`), so both reach one loaded instance and
// the control calls below script what the engine sees. FAKEPCAP_PATH is the
// file to give the engine; FAKEPCAP_NOSEND_PATH names a build of the same
// source without pcap_sendpacket (only useful for the missing entry point
// case: it is a separate instance, this API does not reach it).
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

// Empty script, open OK, idle time-out 0 ms, every counter 0; handles still
// open turn stale.
void fakepcap_reset(void);
void fakepcap_push_frame(const unsigned char *bytes, unsigned caplen, unsigned len);
// 0 time-out, -1 error, -2 end of file or break, anything else as given.
void fakepcap_push_result(int result);
void fakepcap_set_open(int mode, const char *message);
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
// Calls made with a handle that was never opened or is closed already; each
// also writes a line to stderr. Must stay 0.
int fakepcap_stale_handle_count(void);
int fakepcap_script_length(void);

const char *fakepcap_last_device(void);
int fakepcap_last_promisc(void);
int fakepcap_last_snaplen(void);
int fakepcap_last_timeout(void);

#ifdef __cplusplus
}
#endif
