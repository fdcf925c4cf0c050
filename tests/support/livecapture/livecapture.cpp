/*
 * Drives the real window and the system's capture tools against a NetnsPair from the test thread.
 * Window helpers click buttons through QtTest and then spin the event loop until the visible text
 * changes. The adapter dialog is answered by a zero-delay timer that fires inside the modal
 * dialog's own loop. tcpdump and tcpreplay are started inside a namespace through "ip netns exec",
 * tied to the test process by a parent-death signal, killed in their destructors, and the counts
 * they print are parsed. tshark reads files directly, outside any namespace. NetnsSocket enters a
 * namespace only for the socket() call.
 */
#include "livecapture.h"

#include "dialog/nicselection.h"
#include "framegenerator.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

// waitMs bounds the window waits and the tool start and stop; toolWaitMs is the longer limit for
// tshark to read a whole file and exit.
constexpr int waitMs = 15000;
constexpr int toolWaitMs = 60000;
// Columns of the dialog's adapter table: the id is matched in column 1, and the address is read
// from column 2 of the same row.
constexpr int dialogIdColumn = 1;
constexpr int dialogAddressColumn = 2;

// Gone with the test process, even if that one crashes.
void dieWithParent(QProcess &process)
{
    // The modifier runs in the child between fork and exec, so the kernel sends SIGKILL to the
    // tool when its parent dies; a crashed test then leaves no tcpdump or tcpreplay running.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void startInside(QProcess &process, const NetnsPair &net, NetnsPair::Side side, const QStringList &command)
{
    dieWithParent(process);
    // ip netns exec switches to the end's namespace before running the command, so the tool finds
    // that end's interface by name.
    process.start("ip", QStringList{"netns", "exec", net.namespaceName(side)} + command);
}

void killAndWait(QProcess &process)
{
    // Nothing to do for a process that ended or never started; otherwise SIGKILL, then a wait of
    // up to waitMs so the QProcess is not destroyed while its process still runs.
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(waitMs);
}

qint64 capturedNumber(const QString &text, const QString &pattern)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    // Returns the first capture group of the first match as a number, or -1 when nothing matches;
    // e.g. "1234 packets captured" with "(\\d+) packets captured" gives 1234.
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool neighboursSettled(const NetnsPair &net)
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second}) {
        QString output;
        // Either end failing to list neighbours, or any entry still in DELAY, PROBE or INCOMPLETE,
        // means the link may yet send ARP frames, so the check fails and the caller polls again.
        if (net.run(side, {"ip", "neigh", "show", "dev", net.interfaceName(side)}, &output) != 0
            || output.contains("DELAY") || output.contains("PROBE") || output.contains("INCOMPLETE"))
            return false;
    }
    return true;
}

struct Endpoint
{
    sockaddr_storage address{};
    socklen_t size = 0; // 0: no address of either family
};

Endpoint endpointOf(const QString &address, uint16_t port)
{
    Endpoint endpoint;
    if (address.contains(u':')) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&endpoint.address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, qPrintable(address), &a->sin6_addr) == 1)
            endpoint.size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&endpoint.address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (inet_pton(AF_INET, qPrintable(address), &a->sin_addr) == 1)
            endpoint.size = sizeof *a;
    }
    return endpoint;
}

using EndpointCall = int (*)(int, const sockaddr *, socklen_t);

bool callWithEndpoint(EndpointCall call, int fd, const QString &address, uint16_t port)
{
    const Endpoint endpoint = endpointOf(address, port);
    // A size of 0 returns false before bind or connect is called, so unparsable address text reads
    // as failure and the socket is left untouched.
    return endpoint.size && call(fd, reinterpret_cast<const sockaddr *>(&endpoint.address), endpoint.size) == 0;
}

int socketInside(const NetnsPair &net, NetnsPair::Side side, int type, int family)
{
    // The namespace is entered only for this call. The socket keeps the namespace it was made in
    // after the guard returns the thread on exit.
    auto inside = net.enter(side);
    if (!inside->isInside())
        return -1;
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    // Reads time out after five seconds, so receiveToEnd cannot block a test forever; SOCK_CLOEXEC
    // keeps the descriptor out of the tools started later.
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

} // namespace

QString missingTools(const QStringList &tools)
{
    QStringList missing;
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    // Empty when every tool is found on PATH; e.g. {"tcpdump", "tshark"} with only tshark absent
    // gives "tshark not installed (...)".
    return missing.isEmpty() ? QString()
                             : missing.join(", ") + " not installed (scripts/install-deps.sh --test)";
}

bool chooseAdapterInDialog(qtlynxet &window, const QString &id, QString *listedAddress)
{
    // The click below opens a modal dialog whose loop runs until it closes, so the choice is
    // queued first as a zero-delay timer that runs inside that loop. The references it captures
    // stay valid because the click returns only after the dialog is gone.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<NicSelection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QList<QTableWidgetItem *> found = dialog->nicTable->findItems(id, Qt::MatchExactly);
        // findItems searches every column, so a match outside the id column is rejected, like a
        // missing id; rejecting closes the dialog and lets the click return.
        if (found.isEmpty() || found.first()->column() != dialogIdColumn) {
            dialog->reject();
            return;
        }
        const int row = found.first()->row();
        if (listedAddress)
            *listedAddress = dialog->nicTable->item(row, dialogAddressColumn)->text();
        dialog->nicTable->selectRow(row);
        QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
    });
    QTest::mouseClick(window.form().buttonInterfaces, Qt::LeftButton);
    // Success is read from what the window took, not from the dialog, so a rejected dialog and an
    // ignored choice both give false.
    return window.activeInterfaceId() == id;
}

QString startStopText(const qtlynxet &window)
{
    // Drops the '&' that marks the shortcut, so "&Stop" compares equal to "Stop".
    return window.form().buttonStartStop->text().remove('&');
}

bool startCapture(qtlynxet &window)
{
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    return QTest::qWaitFor([&] { return startStopText(window) == "Stop"; }, waitMs);
}

qint64 stopCapture(qtlynxet &window)
{
    // The timer starts before the click, so the figure covers the click's own handling as well as
    // the wait for "Ready".
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return window.form().statusBar->currentMessage() == "Ready"; }, waitMs))
        return -1;
    return stopping.elapsed();
}

bool waitUntilLinkIsQuiet(const NetnsPair &net, const qtlynxet &window)
{
    constexpr int standStillMs = 1500;
    // The neighbour tables must settle within 20 s. Then the window's packet count is sampled
    // every 1.5 s until two samples agree or 20 s pass.
    if (!QTest::qWaitFor([&] { return neighboursSettled(net); }, 20000))
        return false;
    QDeadlineTimer deadline(20000);
    QString before;
    do {
        before = window.form().packetCount->text();
        QTest::qWait(standStillMs);
    } while (window.form().packetCount->text() != before && !deadline.hasExpired());
    // The last comparison decides, so running out of time while the count still moves gives false.
    return window.form().packetCount->text() == before;
}

qint64 tableBytes(const PacketTableModel &table)
{
    qint64 sum = 0;
    for (int row = 0; row < table.rowCount(); ++row)
        sum += table.plainText(row, PacketTableModel::BytesColumn).toLongLong();
    return sum;
}

bool writePortScanCapture(const QString &path, unsigned frames)
{
    // fclose as the deleter closes the file on every return, including the early ones after a
    // failed write.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(qPrintable(path), "wb"), &std::fclose);
    if (!file || !writePcapHeader(file.get(), FrameGenerator::snapshotLength))
        return false;
    FrameGenerator::Settings settings;
    settings.shape = FrameGenerator::Shape::SynScan;
    FrameGenerator generator(settings);
    FrameGenerator::Frame frame;
    for (unsigned i = 0; i < frames; ++i) {
        generator.next(frame);
        if (!writePcapRecord(file.get(), frame))
            return false;
    }
    return true;
}

NetnsSocket::NetnsSocket(const NetnsPair &net, NetnsPair::Side side, int type, int family)
    : descriptor(socketInside(net, side, type, family))
{
}

// The source is left holding -1, so only the new object closes the descriptor.
NetnsSocket::NetnsSocket(NetnsSocket &&other) noexcept : descriptor(std::exchange(other.descriptor, -1)) { }

NetnsSocket::~NetnsSocket()
{
    // A negative descriptor, from a failed socket or accept, is never closed.
    if (descriptor >= 0)
        close(descriptor);
}

bool NetnsSocket::bindTo(const QString &address, uint16_t port) const
{
    return callWithEndpoint(::bind, descriptor, address, port);
}

bool NetnsSocket::connectTo(const QString &address, uint16_t port) const
{
    return callWithEndpoint(::connect, descriptor, address, port);
}

NetnsSocket NetnsSocket::acceptOne() const
{
    // An accepted socket belongs to the listening socket's namespace, so none is entered here; a
    // failed accept4 gives an object whose isOpen() is false.
    return NetnsSocket(accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC));
}

uint16_t NetnsSocket::localPort() const
{
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    // A failed getsockname gives 0. Otherwise the family decides which structure the port is read
    // from, and any family but IPv6 is read as IPv4.
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        return 0;
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&a)->sin_port);
}

bool NetnsSocket::sendAll(const QByteArray &data) const
{
    for (qsizetype sent = 0; sent < data.size();) {
        // send may take only part of the buffer, so the loop sends the rest. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that ends the test. A return of 0
        // or less gives false.
        const ssize_t n = send(descriptor, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray NetnsSocket::receiveToEnd() const
{
    QByteArray data;
    char buffer[4096];
    ssize_t n;
    // Reads until recv returns 0 at the peer's end of stream. An error or the five-second timeout
    // gives -1, and then the text "receive failed" is returned in place of the data.
    while ((n = recv(descriptor, buffer, sizeof buffer, 0)) > 0)
        data.append(buffer, n);
    return n == 0 ? data : QByteArray("receive failed");
}

// Immediate mode gives each frame a ring slot as large as the snapshot, so a
// short snapshot and a 64 MB buffer make room for some 200,000 frames: tcpdump
// keeps up with a scan on a busy machine. Whole frames leave room for a few
// hundred, enough for light traffic only.
TcpdumpBeside::TcpdumpBeside(const NetnsPair &net, NetnsPair::Side side, const QString &file, Keep keep)
{
    // Headers passes -s 128; WholeFrames passes no -s, leaving tcpdump's default snapshot length.
    const QStringList snapshot = keep == Keep::Headers ? QStringList{"-s", "128"} : QStringList{};
    // -Z root keeps tcpdump running as root rather than switching user; -U writes each packet to
    // the file as it comes; -B 65536 asks for a 65536 KiB kernel buffer, the 64 MB above.
    startInside(process, net, side,
                QStringList{"tcpdump", "-Z", "root", "-n", "--immediate-mode", "-U", "-B", "65536"} + snapshot
                    + QStringList{"-i", net.interfaceName(side), "-w", file});
}

TcpdumpBeside::~TcpdumpBeside()
{
    killAndWait(process);
}

bool TcpdumpBeside::waitUntilListening()
{
    QDeadlineTimer deadline(waitMs);
    // tcpdump prints "listening on" to stderr once capture has begun. stderr is gathered into text
    // in 100 ms slices, and the loop also ends when the process exits or waitMs passes.
    while (!text.contains("listening on") && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        text += QString::fromLocal8Bit(process.readAllStandardError());
    }
    return text.contains("listening on");
}

// SIGINT makes tcpdump read what the kernel still holds for it, finish the
// file and report.
bool TcpdumpBeside::stop()
{
    // Fails when the process is gone, the signal cannot be sent, or it does not exit within
    // waitMs. The stderr read after exit holds the counts that reported() parses.
    if (process.state() == QProcess::NotRunning || kill(pid_t(process.processId()), SIGINT) != 0
        || !process.waitForFinished(waitMs))
        return false;
    text += QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 TcpdumpBeside::reported(const QString &what) const
{
    // The count must start a line, e.g. "\n12 packets dropped by kernel" gives 12; "packets?" also
    // takes the singular "1 packet captured".
    return capturedNumber(text, QStringLiteral("(?:^|\\n)(\\d+) packets? %1").arg(what));
}

qint64 TcpdumpBeside::framesCaptured() const
{
    return reported("captured");
}

qint64 TcpdumpBeside::framesDroppedByKernel() const
{
    return reported("dropped by kernel");
}

TsharkReading readWithTshark(const QString &file, const QStringList &fields)
{
    // frame.len always comes first, and occurrence=f keeps only each field's first value, so each
    // output line has one tab-separated column per field plus the length.
    QStringList arguments{"-r", file, "-T", "fields", "-E", "occurrence=f", "-e", "frame.len"};
    for (const QString &field : fields)
        arguments << "-e" << field;
    QProcess tshark;
    tshark.start("tshark", arguments);
    TsharkReading reading;
    // A timeout or a nonzero exit leaves frames empty and puts tshark's error text and its stderr
    // into error.
    if (!tshark.waitForFinished(toolWaitMs) || tshark.exitCode() != 0) {
        reading.error = "tshark: " + tshark.errorString() + QString::fromLocal8Bit(tshark.readAllStandardError());
        return reading;
    }
    // Empty lines are skipped. A line with the wrong column count stops the reading and puts that
    // line in error, keeping the frames parsed before it.
    const QStringList lines = QString::fromLatin1(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QStringList values = line.split('\t');
        if (values.size() != fields.size() + 1) {
            reading.error = "unexpected tshark line: " + line;
            return reading;
        }
        // The first column is the length, added to bytes; the rest, in the order asked for, become
        // the frame's fields.
        const qint64 length = values.takeFirst().toLongLong();
        reading.frames.append({length, values});
        reading.bytes += length;
    }
    return reading;
}

ReplayAtRate::ReplayAtRate(const NetnsPair &net, NetnsPair::Side side, const QString &file, int framesPerSecond)
{
    // Merged channels put tcpreplay's stderr together with its stdout, so the "Actual:" summary is
    // found whichever stream it went to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -K reads the whole file first, so reading it cannot slow the rate.
    startInside(process, net, side,
                {"tcpreplay", "-K", "--pps", QString::number(framesPerSecond), "-i", net.interfaceName(side), file});
}

ReplayAtRate::~ReplayAtRate()
{
    killAndWait(process);
}

bool ReplayAtRate::succeeded() const
{
    // Needs the process to have ended, a normal exit and code 0, so it is false while the process
    // runs.
    return isFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 ReplayAtRate::framesSent()
{
    // e.g. "Actual: 500 packets (30000 bytes) sent" gives 500 here and 30000 from bytesSent.
    return capturedNumber(output(), "Actual: (\\d+) packets");
}

qint64 ReplayAtRate::bytesSent()
{
    return capturedNumber(output(), "Actual: \\d+ packets \\((\\d+) bytes\\)");
}

QString ReplayAtRate::output()
{
    // Appends what the process printed since the last call, so text keeps the whole output across
    // calls.
    text += QString::fromLocal8Bit(process.readAll());
    return text;
}
