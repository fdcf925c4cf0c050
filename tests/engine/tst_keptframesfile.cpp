/*
 * Tests KeptFramesFile by writing known frames to a pcap file and reading them back through
 * Netmon's file reader. One test writes thousands of frames and checks the counts, the file size
 * and every frame. Another caps the file size with RLIMIT_FSIZE so the flush fails part way. It
 * checks that the file is cut back to whole records, reports EFBIG and accepts no more. A third
 * checks the error for a path whose directory does not exist.
 */
#include "engine/keptframesfile.h"
#include "engine/netmon.h"

#include "inventory/scriptedadapters.h"

#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <vector>

namespace {

constexpr qint64 fileHeaderBytes = 24;
constexpr qint64 frameBytes = 100;
// A record is a 16-byte record header plus its frame, 116 bytes here. So n records make a file of
// 24 + 116·n bytes.
constexpr qint64 recordBytes = 16 + frameBytes;

// Writes past a size fail as on a full disk (EFBIG rather than ENOSPC), for
// this process and while this object lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limit is saved for the destructor, and SIGXFSZ is ignored so that a write over
        // the limit returns EFBIG instead of ending the process. Only the soft limit is lowered.
        getrlimit(RLIMIT_FSIZE, &before);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = bytes;
        // applied is false when setrlimit refuses, and the test then stops instead of running
        // without a limit.
        applied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the handler, so no write can raise SIGXFSZ after the
        // default handler is back.
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, previousHandler);
    }
    // A copy would restore the saved limit and handler a second time.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool applied = false;

private:
    rlimit before{};
    sighandler_t previousHandler = SIG_DFL;
};

// Frame i is frameBytes of the byte i, captured at second 1700000000 + i.
std::vector<uint8_t> frame(int i)
{
    return std::vector<uint8_t>(frameBytes, uint8_t(i));
}

pcap_pkthdr headerOf(int i)
{
    pcap_pkthdr header{};
    header.ts.tv_sec = 1700000000 + i;
    header.ts.tv_usec = i;
    header.caplen = frameBytes;
    // len is 1000 more than caplen, so a reader that mixed up the two would fail the check in
    // framesReadBack.
    header.len = frameBytes + 1000;
    return header;
}

// The frames the real capture library reads from the file, each checked for
// its time and bytes; -1 when the file does not open or ends in a fault.
int framesReadBack(const QString &path)
{
    // Empty interface and no adapters: the engine only opens a file here, never a live capture.
    Netmon reader(std::string(), Netmon::defaultLibraryNames(), ScriptedAdapters::of({}));
    if (!reader.openFile(path.toStdString()))
        return -1;
    DecodedPacket packet;
    int count = 0;
    while (reader.nextPacket(packet)) {
        const Netmon::Frame read = reader.lastFrame();
        const std::vector<uint8_t> expected = frame(count);
        if (packet.timeSeconds != 1700000000 + count || read.header->len != frameBytes + 1000
            || read.header->caplen != frameBytes || !std::equal(expected.begin(), expected.end(), read.data))
            return -1;
        ++count;
    }
    // A loop that ends on a read error leaves getLastError non-empty, and that counts as a fault.
    return reader.getLastError().empty() ? count : -1;
}

} // namespace

class tst_KeptFramesFile : public QObject
{
    Q_OBJECT

private slots:
    void everyFrameIsReadBack();
    void failedWriteLeavesOnlyWholeRecords_data();
    void failedWriteLeavesOnlyWholeRecords();
    void fileThatCannotBeMadeIsReported();

private:
    QTemporaryDir dir;
};

void tst_KeptFramesFile::everyFrameIsReadBack()
{
    const QString path = dir.filePath("whole.pcap");
    KeptFramesFile file;
    QVERIFY2(file.open(path.toStdString(), DLT_EN10MB, Netmon::snapshotLength), file.errorText().c_str());
    constexpr int frames = 5000; // more than the buffer holds
    for (int i = 0; i < frames; ++i)
        QVERIFY(file.append(headerOf(i), frame(i).data()));
    QVERIFY(file.close());
    QCOMPARE(file.framesInFile(), uint64_t(frames));
    QCOMPARE(file.bytesInFile(), uint64_t(fileHeaderBytes + frames * recordBytes));
    QCOMPARE(QFileInfo(path).size(), fileHeaderBytes + frames * recordBytes);
    QCOMPARE(file.writeError(), 0);
    QCOMPARE(framesReadBack(path), frames);
}

void tst_KeptFramesFile::failedWriteLeavesOnlyWholeRecords_data()
{
    QTest::addColumn<qint64>("room"); // bytes the file may grow to
    QTest::addColumn<int>("wholeRecords");
    // With 24 + 3·116 = 372, this row allows 382 bytes, 10 into the fourth record's header. The
    // frame row allows 438, 66 into the fourth record. In every row, only the whole records before
    // the cut survive.
    QTest::newRow("cut in a record's header") << fileHeaderBytes + 3 * recordBytes + 10 << 3;
    QTest::newRow("cut in a frame") << fileHeaderBytes + 3 * recordBytes + 16 + 50 << 3;
    QTest::newRow("cut between records") << fileHeaderBytes + 3 * recordBytes << 3;
    // 44 bytes leaves 20 past the file header, fewer than one 116-byte record.
    QTest::newRow("no record fits") << fileHeaderBytes + 20 << 0;
}

// The write fails part way through the buffer: the file is cut back to its
// last whole record, says so, and takes nothing more.
void tst_KeptFramesFile::failedWriteLeavesOnlyWholeRecords()
{
    QFETCH(qint64, room);
    QFETCH(int, wholeRecords);
    const QString path = dir.filePath(QStringLiteral("cut%1.pcap").arg(room));
    KeptFramesFile file;
    bool appended = true;
    bool flushed = true;
    {
        // The limit lives only in this block, so close and the read-back run with the old limit
        // restored.
        FileSizeLimit limit{rlim_t(room)};
        QVERIFY(limit.applied);
        QVERIFY2(file.open(path.toStdString(), DLT_EN10MB, Netmon::snapshotLength), file.errorText().c_str());
        for (int i = 0; i < 10; ++i)
            appended = file.append(headerOf(i), frame(i).data()) && appended;
        flushed = file.flush();
        // This ends false only if all ten earlier appends succeeded and this one fails. The error
        // must therefore come from the flush, and after it the file must accept nothing.
        appended = file.append(headerOf(10), frame(10).data()) || !appended;
    }
    QVERIFY(!flushed);
    QVERIFY(!appended);
    // close reports the earlier write failure again.
    QVERIFY(!file.close());
    QCOMPARE(file.writeError(), EFBIG);
    QCOMPARE(QString::fromStdString(file.errorText()),
             "Cannot keep more frames in " + path + ": " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(file.framesInFile(), uint64_t(wholeRecords));
    QCOMPARE(file.bytesInFile(), uint64_t(fileHeaderBytes + wholeRecords * recordBytes));
    QCOMPARE(QFileInfo(path).size(), fileHeaderBytes + wholeRecords * recordBytes);
    QCOMPARE(framesReadBack(path), wholeRecords);
}

void tst_KeptFramesFile::fileThatCannotBeMadeIsReported()
{
    const QString path = dir.filePath("missing/kept.pcap");
    KeptFramesFile file;
    QVERIFY(!file.open(path.toStdString(), DLT_EN10MB, Netmon::snapshotLength));
    QCOMPARE(QString::fromStdString(file.errorText()), "Cannot keep frames in " + path + ": No such file or directory");
    // After a failed open, append fails and counts nothing.
    QVERIFY(!file.append(headerOf(0), frame(0).data()));
    QCOMPARE(file.framesInFile(), uint64_t(0));
}

QTEST_GUILESS_MAIN(tst_KeptFramesFile)
#include "tst_keptframesfile.moc"
