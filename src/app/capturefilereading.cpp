#include "app/capturefilereading.h"

#include "worker/threadnetmon.h"

namespace {

constexpr std::size_t recordsPerTake = 4096;
// Between merges the records gather for this long rather than each one
// waking this thread, as the worker's nudges would: a file is read far faster
// than a link delivers, and the wake-ups and the queue's lock taken in turn
// cost more than merging.
constexpr unsigned long gatherMs = 2;

void takeReadyRecords(ThreadNetmon &worker, const TakeRecord &take, const TakeName &name)
{
    for (;;) {
        const RecordQueue::Batch batch = worker.takeRecords(recordsPerTake);
        for (const RecordQueue::AddressName &settled : batch.names)
            name(settled);
        for (const NetworkInformation &record : batch.records)
            take(record);
        if (batch.records.empty() || !batch.more)
            return;
    }
}

} // namespace

FileReading readCaptureFile(const QString &path, bool resolveNames, const TakeRecord &take, const TakeName &name)
{
    registerRecordTypes();
    FileReading reading;
    ThreadNetmon worker;
    worker.setCaptureFile(path);
    if (!resolveNames)
        worker.toggleNameResolution();
    // No event loop runs here: the message is taken on the worker's thread
    // and read once the worker has finished.
    QObject::connect(&worker, &ThreadNetmon::sendStatusbarMessage, [&reading](const StatusbarMessage &message) {
        if (message.error)
            reading.failure = message.statusText;
    });
    QObject::connect(&worker, &ThreadNetmon::setCaptureRunning, [&reading] { reading.opened = true; });
    worker.start();
    bool finished = false;
    do {
        finished = worker.wait(gatherMs);
        takeReadyRecords(worker, take, name);
    } while (!finished);
    return reading;
}

void reportFramesPastRowLimit(const QString &path, unsigned long long frames, int rowLimit, FILE *err)
{
    if (frames > 0)
        std::fprintf(err, "lynxet: %s: %llu frames not shown: the table holds at most %d rows (--row-limit)\n",
                     path.toLocal8Bit().constData(), frames, rowLimit);
}

int reportFailure(const FileReading &reading, FILE *err)
{
    if (reading.failure.isEmpty())
        return 0;
    // The worker's text names the file.
    std::fprintf(err, "lynxet: %s\n", reading.failure.toLocal8Bit().constData());
    return 1;
}
