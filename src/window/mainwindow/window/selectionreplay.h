#pragma once

#include "conversations/trafficseries.h"
#include "worker/captureservices.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The selected rows' traffic over a whole capture file, for the graph's
// overlay once the file has been read: the file is read again off the
// window's thread, decoded and merged as the window merged it, so that each
// frame lands in the row it landed in then, and the frames of the rows asked
// for are binned as the graph bins the file's total.
class QThread;

class SelectionReplay : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString path;
        std::vector<uint32_t> rows; // conversation rows, sorted
        size_t rowLimit = 0;
        uint64_t records = 0; // merged by the window: no more are read
        size_t bins = 0;
    };

    explicit SelectionReplay(const CaptureServices &services, QObject *parent = nullptr);
    ~SelectionReplay() override;

    // Drops a replay under way and starts this one.
    void start(Request request);
    // Drops a replay under way: its result never comes.
    void cancel();

    // Runs on the caller's thread until the file is read or cancelled is set
    // (then an empty series). The series starts and ends where the file's
    // frames do, so that its bins are those of the file's total.
    static TrafficSeries replay(const CaptureServices &services, const Request &request,
                                const std::atomic_bool &cancelled);

signals:
    void replayed(const std::vector<uint32_t> &rows, const TrafficSeries &series);

private:
    struct Job;
    void finished(QThread *thread, const std::shared_ptr<Job> &job);

    CaptureServices services;
    std::shared_ptr<Job> current;
    // Cancelled ones too, until they have seen it.
    std::vector<QThread *> running;
};
