#pragma once

#include "helperrun.h"

#include <QString>
#include <QStringList>

#include <functional>

// A real window run as a process with "-plugin lynxettest:commands", driven
// through the test plugin's commands.
class DrivenWindow
{
public:
    explicit DrivenWindow(const QStringList &command) : process(command) { }

    bool start() { return process.send("start\n"); }
    bool stop() { return process.send("stop\n"); }
    // Until the status bar has shown the message, in red or not.
    bool waitForStatus(const QString &message, bool red = false);
    // The status bar's messages so far, in red or not.
    QString messages() const { return process.errors(); }

    // The table's rows without their first cell, the time; and the frame and
    // dropped counters.
    struct Shown
    {
        QStringList rows;
        QStringList counters;
    };
    Shown shown();
    // The rows come to the table a tick after their frames: asked again until
    // one starts with `row`, or one matches.
    bool waitForRow(const QString &row);
    bool waitForRow(const std::function<bool(const QString &row)> &matches);
    int close() { return process.send("close\n") ? process.finish() : -1; }

private:
    Running process;
};
