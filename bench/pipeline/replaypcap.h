#pragma once

// A stand-in for libpcap, built as a shared object, that serves frames as fast
// as they are asked for: from a classic pcap file, read as it goes, or from the
// frame generator, which needs no memory however many frames it makes. The
// engine loads it by file name (REPLAYPCAP_PATH); the benchmark links the same
// file and chooses what the next opened capture replays. Once the frames are
// used up, reads idle like a quiet link: they wait for pcap_breakloop or the
// read time-out.

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success; the file must be a classic pcap file (DLT_EN10MB).
int replaypcap_use_file(const char *path);
// The flood of the frame generator, ipv6_percent of its conversations over IPv6.
void replaypcap_use_generator(unsigned conversations, unsigned long long frames, unsigned seed,
                              unsigned ipv6_percent);
// Frames handed out since the last choice, and the sum of their wire lengths.
unsigned long long replaypcap_frames_served(void);
unsigned long long replaypcap_bytes_served(void);
// Whether the chosen frames are used up.
int replaypcap_exhausted(void);

#ifdef __cplusplus
}
#endif
