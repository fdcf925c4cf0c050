#pragma once

#include "records/records.h"
#include "worker/recordqueue.h"

#include <QString>

#include <cstdio>
#include <functional>

struct FileReading
{
    bool opened = false; // the file was opened: what it held was handed on
    QString failure;     // why the file could not be read to its end, naming it; empty when it was
};

using TakeRecord = std::function<void(const NetworkInformation &)>;
using TakeName = std::function<void(const RecordQueue::AddressName &)>;

// Reads a capture file through the capture worker, with no event loop, and
// hands each accepted frame's record to take, in capture order, on the
// calling thread, each address's settled name to name before the records that
// wait for it. Host names are looked up unless resolveNames is false.
FileReading readCaptureFile(const QString &path, bool resolveNames, const TakeRecord &take, const TakeName &name);

// 0 when the file was read to its end; else 1, with why on err.
int reportFailure(const FileReading &reading, FILE *err);
// Says on err how many frames found the tables full, if any did.
void reportFramesPastRowLimit(const QString &path, unsigned long long frames, int rowLimit, FILE *err);
