#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Posts a time-stamped event to the main thread every 10 ms and measures how
// long each waits there. Posts from a thread of its own, so that a busy main
// thread cannot delay the posting; every tenth tick it also calls the sampler
// on that thread.
class EventProbe : public QObject
{
public:
    explicit EventProbe(std::function<void()> sampler = nullptr);
    ~EventProbe() override;

    // Stops posting; the sampler is not called after this returns.
    void finish();

    std::vector<double> waitsMs; // main thread only
    std::function<void()> onEvent; // main thread, after each event

protected:
    bool event(QEvent *event) override;

private:
    void run();

    std::function<void()> sampler;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread thread;
};

// One line: how many events waited, the median, 99th percentile and worst wait.
void printWaits(const std::vector<double> &waitsMs);
