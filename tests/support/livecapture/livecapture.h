#pragma once

#include "netnspair.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/socket.h>

#include <cstdint>

class PacketTableModel;
class qtlynxet;

// The real window capturing one end of a NetnsPair, driven as a user drives
// it, and the system's tools beside it inside the pair's namespaces: tcpdump
// capturing the same end, tcpreplay putting a capture file on the wire, tshark
// reading what tcpdump wrote. Everything runs from the calling thread while
// its event loop runs.

// What a test says when some of the tools it runs are not installed; empty
// when all are.
QString missingTools(const QStringList &tools);

// Picks the adapter in the window's adapter dialog as a user would; false
// when the dialog does not list it or the window did not take it. The
// address the dialog listed for it goes to listedAddress when asked for.
bool chooseAdapterInDialog(qtlynxet &window, const QString &id, QString *listedAddress = nullptr);

// The Start/Stop button's text without its shortcut mark.
QString startStopText(const qtlynxet &window);
// Presses Start; false when the button did not turn into Stop.
bool startCapture(qtlynxet &window);
// Presses Stop; the milliseconds until the status bar said "Ready", or -1
// when it did not.
qint64 stopCapture(qtlynxet &window);

// Until no neighbour entry of either end is still being confirmed (an entry
// used but not confirmed sends its own ARP probe some seconds later) and the
// window's frame counter has stood still for longer than a capture buffer
// holds frames; false when that did not happen.
bool waitUntilLinkIsQuiet(const NetnsPair &net, const qtlynxet &window);

// Sum of the Byte Count column over the rows the model has announced.
qint64 tableBytes(const PacketTableModel &table);

// A SYN scan of all 65,535 ports of one host from one source port, every
// probe answered (RST/ACK, or SYN/ACK and the scanner's RST from the three
// open ports), as a capture file: 131,073 frames of 60 bytes, or the first
// `frames` of them. False when the file cannot be written.
bool writePortScanCapture(const QString &path, unsigned frames = 2 * 65535 + 3);

// A socket made inside one end's namespace, closed with this object; reads
// give up after five seconds instead of hanging.
class NetnsSocket
{
public:
    // family: AF_INET or AF_INET6.
    NetnsSocket(const NetnsPair &net, NetnsPair::Side side, int type, int family = AF_INET);
    NetnsSocket(NetnsSocket &&other) noexcept;
    ~NetnsSocket();
    NetnsSocket(const NetnsSocket &) = delete;
    NetnsSocket &operator=(const NetnsSocket &) = delete;
    NetnsSocket &operator=(NetnsSocket &&) = delete;

    int fd() const { return descriptor; }
    bool isOpen() const { return descriptor >= 0; }
    // An address of the socket's family, as text.
    bool bindTo(const QString &address, uint16_t port) const;
    bool connectTo(const QString &address, uint16_t port) const;
    // The connection a listening socket was waiting for.
    NetnsSocket acceptOne() const;
    uint16_t localPort() const;
    bool sendAll(const QByteArray &data) const;
    // Everything up to the peer's end of stream.
    QByteArray receiveToEnd() const;

private:
    explicit NetnsSocket(int descriptor) : descriptor(descriptor) { }

    int descriptor;
};

// tcpdump on one end for as long as this lives, writing what it captures to
// a file: each frame whole, or only its first 128 bytes, enough for every
// header while the frame's length stays whole. A short snapshot lets the
// capture buffer hold far more frames. stop() makes it finish and report its
// counts.
class TcpdumpBeside
{
public:
    enum class Keep { Headers, WholeFrames };

    TcpdumpBeside(const NetnsPair &net, NetnsPair::Side side, const QString &file = QStringLiteral("/dev/null"),
                  Keep keep = Keep::Headers);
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

// A capture file as tshark reads it, so that expected figures never come from
// the program's own decoder: each frame's length and the fields asked for
// (their first occurrence; empty where the frame has none).
struct TsharkFrame
{
    qint64 length = 0;
    QStringList fields;
};

struct TsharkReading
{
    QList<TsharkFrame> frames;
    qint64 bytes = 0;
    QString error; // empty when tshark read the whole file
};

TsharkReading readWithTshark(const QString &file, const QStringList &fields = {});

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
    // tcpreplay's own account ("Actual: N packets (B bytes) sent"); -1 when unknown.
    qint64 framesSent();
    qint64 bytesSent();
    QString output();

private:
    QProcess process;
    QString text;
};
