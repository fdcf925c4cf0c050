#include "engine/netmon.h"

#include "inventory/scriptedadapters.h"

#include "pcapfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using testframes::TimedFrame;

std::unique_ptr<Netmon> engineWith(const std::vector<std::string> &libraryNames)
{
    return std::make_unique<Netmon>(std::string(), libraryNames,
                                    ScriptedAdapters::of({adapter("eth0", "10.0.0.1", "02-00-00-00-00-0A")}));
}

std::unique_ptr<Netmon> realEngine()
{
    return engineWith(Netmon::defaultLibraryNames());
}

// Records of 16 + 42, 16 + 54 and 16 + 42 bytes follow the 24 of the header.
std::vector<uint8_t> threeFrameStream()
{
    return testframes::pcapFile({
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 123456},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 999999},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000002, 0},
    });
}
constexpr size_t headerBytes = 24;
constexpr size_t firstRecordEnd = 24 + 58;
constexpr size_t secondRecordEnd = firstRecordEnd + 70;

bool writeAll(int fd, const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    return write(fd, bytes.data() + from, to - from) == ssize_t(to - from);
}

// Runs an engine call on a thread of its own, so that a test can act while
// it waits; should it never return, the test fails instead of hanging once
// the watchdog has fed the stream its end.
template <typename Call>
auto onOwnThread(Call call)
{
    return std::async(std::launch::async, call);
}

template <typename Result>
bool finishes(std::future<Result> &future)
{
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

} // namespace

class tst_NetmonStream : public QObject
{
    Q_OBJECT

private slots:
    void framesComeAsTheyArrive_data();
    void framesComeAsTheyArrive();
    void writerCutMidFrameIsAnError();
    void stopEndsTheWaitForAWriter();
    void stopEndsAReadWaitingMidFrame();
    void writerAskedToEndIsReadToItsEnd();
    void writerThatDoesNotEndIsLeftAfterItsBudget();
    void regularFilesAreNoStreams();
    void libraryThatCannotReadStreamsSaysSo();

private:
    QTemporaryDir dir;
};

void tst_NetmonStream::framesComeAsTheyArrive_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("standard input") << "stdin";
    QTest::newRow("pipe") << "pipe";
}

// Each frame is read once its last byte is written, not before the next one
// or the end: the writer hands the stream over in pieces cut inside the
// header and inside a frame, and waits for the reader before going on.
void tst_NetmonStream::framesComeAsTheyArrive()
{
    QFETCH(QString, source);
    const std::vector<uint8_t> bytes = threeFrameStream();
    const auto engine = realEngine();
    int writeFd = -1;
    std::future<bool> opened;
    if (source == "fifo") {
        const QString path = dir.filePath("frames.fifo");
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        QVERIFY(Netmon::isStreamPath(path.toStdString()));
        opened = onOwnThread([&] { return engine->openStream(path.toStdString()); });
        writeFd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    } else {
        int fds[2];
        QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
        writeFd = fds[1];
        if (source == "pipe") {
            opened = onOwnThread([&, readFd = fds[0]] { return engine->openStream(readFd); });
        } else {
            const int savedStdin = dup(STDIN_FILENO);
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            QVERIFY(Netmon::isStreamPath("-"));
            // The engine takes its own copy of standard input as it opens,
            // and this thread has to restore it: the header comes first.
            QVERIFY(writeAll(writeFd, bytes, 0, headerBytes + 5));
            const bool openedStdin = engine->openStream("-");
            dup2(savedStdin, STDIN_FILENO);
            close(savedStdin);
            opened = onOwnThread([openedStdin] { return openedStdin; });
        }
    }
    QVERIFY(writeFd >= 0);
    if (source != "stdin") {
        QVERIFY(writeAll(writeFd, bytes, 0, 10));
        QVERIFY(writeAll(writeFd, bytes, 10, headerBytes + 5));
    }
    QVERIFY(finishes(opened));
    QVERIFY2(opened.get(), engine->getLastError().c_str());

    DecodedPacket packet;
    auto read = onOwnThread([&] { return engine->nextPacket(packet); });
    QVERIFY(writeAll(writeFd, bytes, headerBytes + 5, firstRecordEnd));
    QVERIFY(finishes(read));
    QVERIFY(read.get());
    QVERIFY(packet.captured && packet.valid && packet.ip.isUdp);
    QCOMPARE(packet.timeMicroseconds, int32_t(123456));

    read = onOwnThread([&] { return engine->nextPacket(packet); });
    QVERIFY(writeAll(writeFd, bytes, firstRecordEnd, firstRecordEnd + 30));
    QCOMPARE(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    QVERIFY(writeAll(writeFd, bytes, firstRecordEnd + 30, bytes.size()));
    QVERIFY(finishes(read));
    QVERIFY(read.get());
    QVERIFY(packet.valid && packet.ip.isTcp);
    QCOMPARE(packet.timeSeconds, int64_t(1700000001));
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.valid && packet.ip.isIcmp);

    read = onOwnThread([&] { return engine->nextPacket(packet); });
    close(writeFd);
    QVERIFY(finishes(read));
    QVERIFY(!read.get());
    QVERIFY(!packet.captured);
    QCOMPARE(engine->getLastError(), std::string());
    engine->closeLive();
    QVERIFY(!engine->isCaptureOpen());
}

void tst_NetmonStream::writerCutMidFrameIsAnError()
{
    const std::vector<uint8_t> bytes = threeFrameStream();
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    QVERIFY(writeAll(fds[1], bytes, 0, secondRecordEnd - 20));
    close(fds[1]);
    const auto engine = realEngine();
    QVERIFY(engine->openStream(fds[0]));
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(!engine->nextPacket(packet));
    QCOMPARE(engine->getLastError(), std::string("truncated dump file; tried to read 54 captured bytes, only got 34"));
}

// A FIFO nobody writes to yet: the open waits, and a stop from another
// thread ends it quietly. Should it not, the watchdog opens the FIFO for
// writing and closes it, and the open fails with the library's words.
void tst_NetmonStream::stopEndsTheWaitForAWriter()
{
    const QString path = dir.filePath("silent.fifo");
    QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    const auto engine = realEngine();
    auto opened = onOwnThread([&] { return engine->openStream(path.toStdString()); });
    QCOMPARE(opened.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    engine->wakeUp();
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        close(open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC));
    QVERIFY(!opened.get());
    QCOMPARE(engine->getLastError(), std::string());
    QVERIFY(!engine->isCaptureOpen());

    // The stop was for that open only.
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    QVERIFY(writeAll(fds[1], threeFrameStream(), 0, firstRecordEnd));
    close(fds[1]);
    QVERIFY2(engine->openStream(fds[0]), engine->getLastError().c_str());
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
}

void tst_NetmonStream::stopEndsAReadWaitingMidFrame()
{
    const std::vector<uint8_t> bytes = threeFrameStream();
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    QVERIFY(writeAll(fds[1], bytes, 0, firstRecordEnd + 20));
    const auto engine = realEngine();
    QVERIFY(engine->openStream(fds[0]));
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    auto read = onOwnThread([&] { return engine->nextPacket(packet); });
    QCOMPARE(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    engine->wakeUp();
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        close(fds[1]);
    QVERIFY(!read.get());
    QCOMPARE(engine->getLastError(), std::string());
    QVERIFY(!engine->nextPacket(packet));
    close(fds[1]);
}

// The writer is asked once, from the reading thread, and the frames it sends
// after the stop are read up to its end, which is no error.
void tst_NetmonStream::writerAskedToEndIsReadToItsEnd()
{
    const std::vector<uint8_t> bytes = threeFrameStream();
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    QVERIFY(writeAll(fds[1], bytes, 0, firstRecordEnd));
    const auto engine = realEngine();
    int asked = 0;
    std::thread::id askedOn;
    auto read = onOwnThread([&] {
        std::vector<int64_t> seconds;
        const bool opened = engine->openStream(fds[0], [&] {
            ++asked;
            askedOn = std::this_thread::get_id();
            writeAll(fds[1], bytes, firstRecordEnd, bytes.size());
            close(fds[1]);
        });
        DecodedPacket packet;
        while (opened && engine->nextPacket(packet)) {
            seconds.push_back(packet.timeSeconds);
            if (seconds.size() == 1)
                engine->wakeUp();
        }
        return std::make_pair(seconds, std::this_thread::get_id());
    });
    const bool ended = finishes(read);
    if (!ended)
        close(fds[1]);
    QVERIFY(ended);
    const auto [seconds, readOn] = read.get();
    QCOMPARE(seconds, (std::vector<int64_t>{1700000000, 1700000001, 1700000002}));
    QCOMPARE(asked, 1);
    QCOMPARE(askedOn, readOn);
    QCOMPARE(engine->getLastError(), std::string());
}

// A writer that stays open after it was asked holds the stop back no longer
// than the budget (the watchdog is far beyond it).
void tst_NetmonStream::writerThatDoesNotEndIsLeftAfterItsBudget()
{
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    QVERIFY(writeAll(fds[1], threeFrameStream(), 0, firstRecordEnd));
    const auto engine = realEngine();
    int asked = 0;
    QVERIFY(engine->openStream(fds[0], [&] { ++asked; }));
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    auto read = onOwnThread([&] { return engine->nextPacket(packet); });
    engine->wakeUp();
    const bool ended = finishes(read);
    close(fds[1]);
    QVERIFY(ended);
    QVERIFY(!read.get());
    QCOMPARE(asked, 1);
    QCOMPARE(engine->getLastError(), std::string());
}

void tst_NetmonStream::regularFilesAreNoStreams()
{
    const QString path = dir.filePath("plain.pcap");
    QVERIFY(testframes::writeFile(path.toStdString(), threeFrameStream()));
    QVERIFY(!Netmon::isStreamPath(path.toStdString()));
    QVERIFY(!Netmon::isStreamPath(dir.filePath("missing").toStdString()));
    QVERIFY(!Netmon::isStreamPath("ssh://host/eth0"));
}

void tst_NetmonStream::libraryThatCannotReadStreamsSaysSo()
{
    int fds[2];
    QCOMPARE(pipe2(fds, O_CLOEXEC), 0);
    const auto engine = engineWith({FAKEPCAP_PATH});
    QVERIFY(!engine->openStream(fds[0]));
    QCOMPARE(engine->getLastError(), std::string("This version of the packet capture library libpcap cannot read a "
                                                 "capture stream (pcap_fopen_offline is missing)."));
    // The engine closed the read end it took: the writer sees no reader.
    signal(SIGPIPE, SIG_IGN);
    QCOMPARE(write(fds[1], "x", 1), ssize_t(-1));
    QCOMPARE(errno, EPIPE);
    close(fds[1]);
}

QTEST_GUILESS_MAIN(tst_NetmonStream)
#include "tst_netmonstream.moc"
