#pragma once

#include "netnspair.h"

#include <QProcess>
#include <QString>

class qtlynxet;

// The system's capture tools run inside a NetnsPair's namespaces, beside the
// program: tcpdump counting what the kernel delivers on one end, tcpreplay
// putting a capture file on the wire from the other. Both are started from the
// calling thread and run while its event loop runs.

// Picks the adapter in the window's adapter dialog as a user would; false
// when the dialog does not list it or the window did not take it.
bool chooseAdapterInDialog(qtlynxet &window, const QString &id);

// A SYN scan of all 65,535 ports of one host from one source port, every
// probe answered (RST/ACK, or SYN/ACK and the scanner's RST from the three
// open ports), as a capture file: 131,073 frames of 60 bytes. False when the
// file cannot be written.
bool writePortScanCapture(const QString &path);

// tcpdump on one end for as long as this lives; stop() makes it finish and
// report its counts.
class TcpdumpBeside
{
public:
    TcpdumpBeside(const NetnsPair &net, NetnsPair::Side side);
    ~TcpdumpBeside();
    TcpdumpBeside(const TcpdumpBeside &) = delete;
    TcpdumpBeside &operator=(const TcpdumpBeside &) = delete;

    bool waitUntilListening();
    bool stop();
    // From its report at stop(); -1 before.
    qint64 framesCaptured() const;
    qint64 framesDroppedByKernel() const;
    QString messages() const { return text; }

private:
    qint64 reported(const QString &what) const;

    QProcess process;
    QString text;
};

// tcpreplay of a capture file onto one end at a fixed rate of frames.
class ReplayAtRate
{
public:
    ReplayAtRate(const NetnsPair &net, NetnsPair::Side side, const QString &file, int framesPerSecond);
    ~ReplayAtRate();
    ReplayAtRate(const ReplayAtRate &) = delete;
    ReplayAtRate &operator=(const ReplayAtRate &) = delete;

    // Signals of the process, e.g. finished, for whoever waits on them.
    const QProcess &tool() const { return process; }
    bool isFinished() const { return process.state() == QProcess::NotRunning; }
    bool succeeded() const;
    // tcpreplay's own count of frames sent ("Actual: N packets"); -1 when unknown.
    qint64 framesSent();
    QString output();

private:
    QProcess process;
    QString text;
};
