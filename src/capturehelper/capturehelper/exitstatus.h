#pragma once

// lynxet-capture's exit statuses, as its manual page lists them.
enum ExitStatus : int {
    EndedCleanly = 0,       // stopped by a signal, or the reader closed the stream
    UsageError = 2,         // an unknown option, a value out of range, a bad adapter name
    NoRights = 3,           // the system refused to capture for want of rights
    CaptureFailed = 4,      // no such adapter, or opening or reading it failed
    FilterRefused = 5,      // the capture filter does not compile or cannot be set
    LibraryUnusable = 6,    // libpcap is missing or too old
    RefusedToRun = 7,       // unsafe installation, or the rights could not be dropped
};
