#pragma once

#include "capture/captureentrypoints.h"

#include <string>
#include <vector>

// The capture library (libpcap), loaded at run time from the first of the
// given file names that loads; it must hold every required entry point. Kept
// loaded for as long as this object lives.
class CaptureLibrary
{
public:
    enum class Status { Loaded, Missing, TooOld };

    explicit CaptureLibrary(const std::vector<std::string> &fileNames = defaultFileNames());
    ~CaptureLibrary();
    CaptureLibrary(const CaptureLibrary &) = delete;
    CaptureLibrary &operator=(const CaptureLibrary &) = delete;

    // The system library's names, found by the dynamic loader's trusted search.
    static const std::vector<std::string> &defaultFileNames();

    Status status() const { return loadStatus; }
    bool isLoaded() const { return loadStatus == Status::Loaded; }
    // All null unless loaded.
    const CaptureEntryPoints &entryPoints() const { return resolved; }

private:
    bool resolveRequired();
    void resolveOptional();
    void release();

    void *handle = nullptr;
    Status loadStatus = Status::Missing;
    CaptureEntryPoints resolved;
};
