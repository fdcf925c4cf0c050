/*
 * Rereads a capture file on a background thread to bin the traffic of chosen rows over the whole
 * file. start cancels any earlier job and launches a low-priority thread that runs replay. In
 * replay, a ThreadNetmon reads the file, a fresh CaptureTables gives each record its row, and
 * SelectedRowsBinning adds the bytes of records in chosen rows. Each Job is shared by its thread
 * and this object, and finished emits replayed only for the job that is still current.
 */
#include "window/selectionreplay.h"

#include "merge/capturetables.h"
#include "worker/threadnetmon.h"

#include <QThread>

#include <algorithm>
#include <optional>

namespace {

// The most records taken from the reader in one round.
constexpr size_t recordsPerTake = 4096;
// How long to wait for the reader when it had no records ready.
constexpr unsigned long waitForRecordsMs = 20;

// Bins the frames of the rows asked for; the first and the latest frame of
// all span the series, as they span the file's total.
class SelectedRowsBinning
{
public:
    explicit SelectedRowsBinning(const SelectionReplay::Request &request)
        : rows(request.rows), series(TrafficSeries::Span::Whole, request.bins)
    {
    }

    // rows must be sorted ascending for the binary search. An empty row means the tables placed
    // the record in no row, so it only stretches the span.
    void add(const NetworkInformation &record, std::optional<uint32_t> row)
    {
        if (!seen) {
            // Zero-byte additions at the first and latest times make the series cover every frame
            // of the file, including frames of rows not chosen.
            series.add(record.timeUs, 0, TrafficDirection::Other);
            latestUs = record.timeUs;
            seen = true;
        }
        latestUs = std::max(latestUs, record.timeUs);
        if (row && std::binary_search(rows.begin(), rows.end(), *row))
            series.add(record.timeUs, record.bytes, TrafficDirection::Other);
    }

    TrafficSeries finished()
    {
        // For records at 5, 3 and 9 s, the series is pinned at 5 s by the first add and closed at
        // 9 s here.
        if (seen)
            series.add(latestUs, 0, TrafficDirection::Other);
        return series;
    }

private:
    // Refers to the request's rows, so the request must outlive the binning, as it does in replay.
    const std::vector<uint32_t> &rows;
    TrafficSeries series;
    int64_t latestUs = 0;
    bool seen = false;
};

} // namespace

struct SelectionReplay::Job
{
    std::vector<uint32_t> rows;
    // Set on this object's thread and polled by the replay thread.
    std::atomic_bool cancelled{false};
    TrafficSeries series{TrafficSeries::Span::Whole, 2};
};

SelectionReplay::SelectionReplay(const CaptureServices &services, QObject *parent)
    : QObject(parent), services(services)
{
}

SelectionReplay::~SelectionReplay()
{
    cancel();
    // Waits for every thread, including cancelled ones still winding down.
    for (QThread *thread : running) {
        thread->wait();
        delete thread;
    }
}

void SelectionReplay::start(Request request)
{
    cancel();
    auto job = std::make_shared<Job>();
    // Kept in the job so replayed can hand back the rows the series belongs to.
    job->rows = request.rows;
    current = job;
    QThread *thread = QThread::create([services = services, request = std::move(request), job] {
        job->series = replay(services, request, job->cancelled);
    });
    running.push_back(thread);
    connect(thread, &QThread::finished, this, [this, thread, job] { finished(thread, job); });
    thread->start(QThread::LowPriority);
}

void SelectionReplay::cancel()
{
    if (current)
        current->cancelled.store(true);
    current.reset();
}

void SelectionReplay::finished(QThread *thread, const std::shared_ptr<Job> &job)
{
    // Called from the thread's finished signal, so the thread is deleted later rather than at
    // once.
    running.erase(std::find(running.begin(), running.end(), thread));
    thread->deleteLater();
    // A cancelled or superseded job's series is dropped without a signal.
    if (job != current)
        return;
    current.reset();
    emit replayed(job->rows, job->series);
}

// Without host names, which change no row and would only hold frames back.
TrafficSeries SelectionReplay::replay(const CaptureServices &services, const Request &request,
                                      const std::atomic_bool &cancelled)
{
    ThreadNetmon reader(services);
    reader.toggleNameResolution();
    reader.setCaptureFile(request.path);
    reader.start();
    CaptureTables tables;
    tables.setRowLimit(request.rowLimit);
    SelectedRowsBinning binning(request);
    uint64_t merged = 0;
    // Only the first request.records records are binned. Later records are left unread.
    while (!cancelled.load() && merged < request.records) {
        // Checked before taking a batch, so records that arrived just before the reader ended are
        // still binned before the loop stops.
        const bool ended = reader.isFinished();
        const RecordQueue::Batch batch = reader.takeRecords(recordsPerTake);
        for (size_t i = 0; i < batch.records.size() && merged < request.records; ++i, ++merged)
            binning.add(batch.records[i], tables.add(batch.records[i]));
        if (batch.records.empty()) {
            if (ended)
                break;
            reader.wait(waitForRecordsMs);
        }
    }
    // The reader is stopped and joined before returning, so it never outlives this call.
    reader.stopCapture();
    reader.wait();
    // A cancelled job returns an empty series with the asked bin count.
    return cancelled.load() ? TrafficSeries(TrafficSeries::Span::Whole, request.bins) : binning.finished();
}
