#include "attribution/processindex.h"

#include <QtTest>

#include <unistd.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// A /proc tree in a temporary folder: per process stat, status, comm,
// cmdline, an exe link and fd links such as "socket:[12345]".
class FakeProc
{
public:
    struct Process
    {
        int pid = 0;
        QByteArray comm;
        QByteArray executable;
        QByteArray commandLine; // arguments each ended by a NUL byte
        uint uid = 1000;
        quint64 startTime = 100;
        quint64 cpuTicks = 0;
        std::map<int, QByteArray> fds; // fd number -> link target
    };

    bool isValid() const { return folder.isValid(); }
    std::string root() const { return folder.path().toStdString(); }

    void add(const Process &process)
    {
        const QString base = folder.filePath(QString::number(process.pid));
        remove(process.pid);
        QDir().mkpath(base + "/fd");
        // The name in stat may hold spaces and parentheses.
        write(base + "/stat", QByteArray::number(process.pid) + " (" + process.comm
                  + ") S 1 1 1 0 -1 4194560 100 0 0 0 " + QByteArray::number(process.cpuTicks) + " 0 0 0 20 0 1 0 "
                  + QByteArray::number(process.startTime) + " 1000 0\n");
        const QByteArray uid = QByteArray::number(process.uid);
        write(base + "/status", "Name:\t" + process.comm + "\nPid:\t" + QByteArray::number(process.pid)
                  + "\nUid:\t" + uid + '\t' + uid + '\t' + uid + '\t' + uid + "\nGid:\t0\t0\t0\t0\n");
        write(base + "/comm", process.comm + '\n');
        write(base + "/cmdline", process.commandLine);
        if (!process.executable.isEmpty())
            link(process.executable, base + "/exe");
        for (const auto &[fd, target] : process.fds)
            setFd(process.pid, fd, target);
    }

    void setFd(int pid, int fd, const QByteArray &target)
    {
        const QString path = folder.filePath(QStringLiteral("%1/fd/%2").arg(pid).arg(fd));
        QFile::remove(path);
        link(target, path);
    }

    void remove(int pid) { QDir(folder.filePath(QString::number(pid))).removeRecursively(); }

    // As a process that exits while it is being read leaves it.
    void removeEntry(int pid, const QString &entry)
    {
        const QString path = folder.filePath(QStringLiteral("%1/%2").arg(pid).arg(entry));
        QDir(path).removeRecursively();
        QFile::remove(path);
    }

    // Root may read any real fd folder, so a folder that cannot be opened
    // stands in for another user's.
    void makeFdFolderUnreadable(int pid)
    {
        removeEntry(pid, "fd");
        write(folder.filePath(QStringLiteral("%1/fd").arg(pid)), "not a folder");
    }

private:
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    static void link(const QByteArray &target, const QString &path)
    {
        QVERIFY2(::symlink(target.constData(), QFile::encodeName(path).constData()) == 0, qPrintable(path));
    }

    QTemporaryDir folder;
};

// The owner the tests' sockets have unless a test says otherwise: a user
// none of the fake processes runs as, so that only the steps that read
// whoever's processes can find a socket.
constexpr uint32_t stranger = 4000;

QByteArray socketLink(uint64_t inode)
{
    return "socket:[" + QByteArray::number(quint64(inode)) + ']';
}

FakeProc::Process process(int pid, const QByteArray &comm, std::map<int, QByteArray> fds, quint64 startTime = 100)
{
    FakeProc::Process process;
    process.pid = pid;
    process.comm = comm;
    process.executable = "/usr/bin/" + comm;
    process.commandLine = comm + '\0';
    process.startTime = startTime;
    process.fds = std::move(fds);
    return process;
}

QStringList names(const std::vector<ProcessInfo> &processes)
{
    QStringList list;
    for (const ProcessInfo &process : processes)
        list << QString::fromStdString(process.name);
    list.sort();
    return list;
}

// An index over a fake tree with a clock the test moves.
struct Fixture
{
    Fixture()
    {
        ProcessIndexSettings settings;
        settings.procRoot = proc.root();
        settings.listingInterval = 50ms;
        settings.fullScanInterval = 1000ms;
        settings.recentHolders = 4;
        settings.ownerRereads = 4;
        settings.clock = [this] { return now; };
        index = std::make_unique<ProcessIndex>(settings);
    }

    FakeProc proc;
    std::chrono::steady_clock::time_point now{1h};
    std::unique_ptr<ProcessIndex> index;
};

} // namespace

class tst_ProcessIndex : public QObject
{
    Q_OBJECT

private slots:
    void namesTheHolder_data();
    void namesTheHolder();
    void socketHeldByTwoProcessesNamesBoth();
    void holderThatLetGoIsNotNamed_data();
    void holderThatLetGoIsNotNamed();
    void processGoneWhileBeingRead_data();
    void processGoneWhileBeingRead();
    void reusedPidGivesTheNewProgram_data();
    void reusedPidGivesTheNewProgram();
    void recentHolderIsReadAgainWithoutAScan();
    void processOpeningSocketsIsReadFirst();
    void missStormScansAtMostOncePerInterval();
    void newProcessIsFoundByTheNextListing();
    void processThatRanIsReadAtTheNextListing();
    void ownersKnownProcessOpeningASocketIsFoundAtOnce();
    void ownersProcessesAreReadNewestFirstUpToTheBound();
    void unreadableFdFolderIsSkipped();
    void linksThatAreNoSocketsAreIgnored();
};

void tst_ProcessIndex::namesTheHolder_data()
{
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QByteArray>("executable");
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("commandLine");

    QTest::newRow("comm") << QByteArray("curl") << QByteArray("/usr/bin/curl")
                          << QByteArray("curl\0-s\0http://example.org/\0", 29) << "curl"
                          << "curl -s http://example.org/";
    QTest::newRow("comm cut to 15 bytes") << QByteArray("lynxet-attribut") << QByteArray("/opt/lynxet-attribution-client")
                                          << QByteArray("x\0", 2) << "lynxet-attribution-client" << "x";
    QTest::newRow("comm set by the program") << QByteArray("Web Content") << QByteArray("/usr/lib/firefox/firefox")
                                             << QByteArray() << "Web Content" << "";
    QTest::newRow("15-byte comm of its own") << QByteArray("abcdefghijklmno") << QByteArray("/bin/zzz")
                                             << QByteArray() << "abcdefghijklmno" << "";
    QTest::newRow("no comm") << QByteArray() << QByteArray("/usr/bin/nc") << QByteArray() << "nc" << "";
    QTest::newRow("deleted executable") << QByteArray() << QByteArray("/tmp/build/client (deleted)") << QByteArray()
                                        << "client" << "";
    QTest::newRow("parentheses and spaces") << QByteArray("a) 1 2 (b") << QByteArray("/bin/a") << QByteArray()
                                            << "a) 1 2 (b" << "";
    QTest::newRow("control bytes") << QByteArray("bad\x1b[2Jname") << QByteArray("/bin/bad")
                                   << QByteArray("bad\0\x07\n\0", 6) << "bad?[2Jname" << "bad ??";
}

void tst_ProcessIndex::namesTheHolder()
{
    QFETCH(QByteArray, comm);
    QFETCH(QByteArray, executable);
    QFETCH(QByteArray, arguments);
    Fixture fixture;
    QVERIFY(fixture.proc.isValid());
    FakeProc::Process holder = process(4242, comm, {{0, "/dev/null"}, {7, socketLink(777)}});
    holder.executable = executable;
    holder.commandLine = arguments;
    holder.uid = 1234;
    fixture.proc.add(holder);
    fixture.proc.add(process(99, "other", {{3, socketLink(778)}}));

    const std::vector<ProcessInfo> found = fixture.index->holdersOf(777, stranger);
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].pid, 4242);
    QTEST(QString::fromStdString(found[0].name), "name");
    QCOMPARE(found[0].uid, 1234u);
    QTEST(QString::fromStdString(found[0].commandLine), "commandLine");
}

// A forked server's listening socket, and a socket under two fds.
void tst_ProcessIndex::socketHeldByTwoProcessesNamesBoth()
{
    Fixture fixture;
    fixture.proc.add(process(10, "parent", {{3, socketLink(5)}, {4, socketLink(5)}}));
    fixture.proc.add(process(11, "child", {{3, socketLink(5)}}));
    QCOMPARE(names(fixture.index->holdersOf(5, stranger)), QStringList({"child", "parent"}));
}

void tst_ProcessIndex::holderThatLetGoIsNotNamed_data()
{
    QTest::addColumn<bool>("exited");
    QTest::newRow("exited") << true;
    QTest::newRow("closed its fd") << false;
}

// The socket lives on in a child that inherited it.
void tst_ProcessIndex::holderThatLetGoIsNotNamed()
{
    QFETCH(bool, exited);
    Fixture fixture;
    fixture.proc.add(process(10, "parent", {{3, socketLink(5)}}));
    QCOMPARE(names(fixture.index->holdersOf(5, stranger)), QStringList{"parent"});

    if (exited)
        fixture.proc.remove(10);
    else
        fixture.proc.removeEntry(10, "fd/3");
    QVERIFY(fixture.index->holdersOf(5, stranger).empty());

    fixture.proc.add(process(11, "child", {{3, socketLink(5)}}));
    fixture.now += 50ms;
    QCOMPARE(names(fixture.index->holdersOf(5, stranger)), QStringList{"child"});
}

void tst_ProcessIndex::processGoneWhileBeingRead_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("stat") << "stat";
    QTest::newRow("fd folder") << "fd";
    QTest::newRow("status") << "status";
    QTest::newRow("comm and exe") << "comm";
}

// Two processes hold the socket; one of them has lost part of its folder,
// as a process that exits while being read does.
void tst_ProcessIndex::processGoneWhileBeingRead()
{
    QFETCH(QString, entry);
    Fixture fixture;
    fixture.proc.add(process(10, "whole", {{3, socketLink(5)}}));
    fixture.proc.add(process(11, "leaving", {{3, socketLink(5)}}));
    fixture.proc.removeEntry(11, entry);
    if (entry == "comm")
        fixture.proc.removeEntry(11, "exe");

    QCOMPARE(names(fixture.index->holdersOf(5, stranger)), QStringList{"whole"});
}

void tst_ProcessIndex::reusedPidGivesTheNewProgram_data()
{
    QTest::addColumn<bool>("wasRecentHolder");
    QTest::newRow("pid of a recent holder") << true;
    QTest::newRow("pid seen by the last listing") << false;
}

// The old program's process exits and a new one gets its pid; the new one's
// socket must not be named after the old program, whichever way it is found.
void tst_ProcessIndex::reusedPidGivesTheNewProgram()
{
    QFETCH(bool, wasRecentHolder);
    Fixture fixture;
    // Names with parentheses and numbers: the start time is read past them.
    fixture.proc.add(process(300, "old) 1 (prog", {{3, socketLink(1)}}, 100));
    if (wasRecentHolder)
        QCOMPARE(names(fixture.index->holdersOf(1, stranger)), QStringList{"old) 1 (prog"});
    else
        QVERIFY(fixture.index->holdersOf(999, stranger).empty());

    fixture.proc.remove(300);
    fixture.proc.add(process(300, "new) 1 (prog", {{3, socketLink(2)}}, 900));
    if (!wasRecentHolder)
        fixture.now += 50ms; // a listing is due, the next full scan is not
    QCOMPARE(names(fixture.index->holdersOf(2, stranger)), QStringList{"new) 1 (prog"});
    QVERIFY(fixture.index->holdersOf(1, stranger).empty());
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(1));
}

// A program that opened a socket just before opens more: its next socket is
// found by reading the fds of the latest holders, the latest first, up to
// the one holding it.
void tst_ProcessIndex::recentHolderIsReadAgainWithoutAScan()
{
    Fixture fixture;
    for (int pid = 100; pid < 150; ++pid)
        fixture.proc.add(process(pid, "idle", {{3, socketLink(uint64_t(pid) * 10)}}));
    fixture.proc.add(process(7, "browser", {{3, socketLink(1)}}));
    fixture.proc.add(process(8, "mail", {{3, socketLink(11)}}));
    QCOMPARE(names(fixture.index->holdersOf(1, stranger)), QStringList{"browser"});
    QCOMPARE(names(fixture.index->holdersOf(11, stranger)), QStringList{"mail"});
    const ProcessIndex::Counters before = fixture.index->counters();

    fixture.proc.setFd(7, 4, socketLink(2));
    fixture.proc.setFd(8, 4, socketLink(12));
    QCOMPARE(names(fixture.index->holdersOf(12, stranger)), QStringList{"mail"});
    QCOMPARE(fixture.index->counters().processReads, before.processReads + 1);
    QCOMPARE(names(fixture.index->holdersOf(2, stranger)), QStringList{"browser"});
    QCOMPARE(fixture.index->counters().processReads, before.processReads + 3);
    QCOMPARE(fixture.index->counters().fullScans, before.fullScans);
    QCOMPARE(fixture.index->counters().listings, before.listings);
}

// A client whose connections close before they are looked up is never
// found by a scan; that a scan saw it open sockets makes it read first.
void tst_ProcessIndex::processOpeningSocketsIsReadFirst()
{
    Fixture fixture;
    for (int pid = 100; pid < 150; ++pid)
        fixture.proc.add(process(pid, "idle", {{3, socketLink(uint64_t(pid) * 10)}}));
    fixture.proc.add(process(7, "client", {{3, socketLink(1)}}));
    QVERIFY(fixture.index->holdersOf(2, stranger).empty()); // already closed

    fixture.proc.setFd(7, 3, socketLink(3));
    fixture.now += 1000ms;
    QVERIFY(fixture.index->holdersOf(2, stranger).empty());
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(2));

    fixture.proc.setFd(7, 3, socketLink(4));
    const uint64_t reads = fixture.index->counters().processReads;
    QCOMPARE(names(fixture.index->holdersOf(4, stranger)), QStringList{"client"});
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(2));
    QCOMPARE(fixture.index->counters().listings, uint64_t(0));
    QCOMPARE(fixture.index->counters().processReads, reads + 1);
}

void tst_ProcessIndex::missStormScansAtMostOncePerInterval()
{
    Fixture fixture;
    fixture.proc.add(process(10, "server", {{3, socketLink(1)}}));
    const auto storm = [&fixture] {
        for (uint64_t inode = 1000; inode < 2000; ++inode)
            QVERIFY(fixture.index->holdersOf(inode, stranger).empty());
    };
    storm();
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(1));
    QCOMPARE(fixture.index->counters().listings, uint64_t(0));
    QCOMPARE(fixture.index->counters().processReads, uint64_t(1));

    fixture.now += 49ms;
    storm();
    QCOMPARE(fixture.index->counters().listings, uint64_t(0));
    fixture.now += 1ms;
    storm();
    QCOMPARE(fixture.index->counters().listings, uint64_t(1));
    QCOMPARE(fixture.index->counters().processReads, uint64_t(1)); // nothing new to read

    // A known process's new socket waits for the next full scan.
    fixture.proc.setFd(10, 4, socketLink(2));
    fixture.now += 900ms;
    QVERIFY(fixture.index->holdersOf(2, stranger).empty());
    fixture.now += 50ms;
    QCOMPARE(names(fixture.index->holdersOf(2, stranger)), QStringList{"server"});
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(2));
}

void tst_ProcessIndex::newProcessIsFoundByTheNextListing()
{
    Fixture fixture;
    fixture.proc.add(process(10, "server", {{3, socketLink(1)}}));
    QCOMPARE(names(fixture.index->holdersOf(1, stranger)), QStringList{"server"});

    fixture.proc.add(process(20, "client", {{3, socketLink(2)}}));
    QVERIFY(fixture.index->holdersOf(2, stranger).empty());
    fixture.now += 50ms;
    QCOMPARE(names(fixture.index->holdersOf(2, stranger)), QStringList{"client"});
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(1));
    QCOMPARE(fixture.index->counters().listings, uint64_t(1));
}

// A known process that used CPU time since the last listing may have opened
// sockets; one that did not, opened none, so its fds are left for the full
// scan.
void tst_ProcessIndex::processThatRanIsReadAtTheNextListing()
{
    Fixture fixture;
    FakeProc::Process idle = process(10, "idle", {{3, socketLink(1)}});
    FakeProc::Process busy = process(11, "busy", {{3, socketLink(2)}});
    fixture.proc.add(idle);
    fixture.proc.add(busy);
    QVERIFY(fixture.index->holdersOf(99, stranger).empty());
    const uint64_t reads = fixture.index->counters().processReads;

    busy.fds[4] = socketLink(3);
    busy.cpuTicks = 5;
    fixture.proc.add(busy);
    fixture.now += 50ms;
    QCOMPARE(names(fixture.index->holdersOf(3, stranger)), QStringList{"busy"});
    QCOMPARE(fixture.index->counters().listings, uint64_t(1));
    QCOMPARE(fixture.index->counters().processReads, reads + 1);
}

// A server accepts a connection between two look-ups without using a clock
// tick; no scan is due. The socket's owner tells which processes to read.
void tst_ProcessIndex::ownersKnownProcessOpeningASocketIsFoundAtOnce()
{
    Fixture fixture;
    FakeProc::Process server = process(10, "server", {{3, socketLink(1)}});
    server.uid = 33;
    fixture.proc.add(server);
    for (int pid = 100; pid < 110; ++pid)
        fixture.proc.add(process(pid, "idle", {{3, socketLink(uint64_t(pid) * 10)}}));
    QVERIFY(fixture.index->holdersOf(999, stranger).empty());
    const uint64_t reads = fixture.index->counters().processReads;

    fixture.proc.setFd(10, 4, socketLink(2));
    fixture.now += 5ms;
    QVERIFY(fixture.index->holdersOf(2, stranger).empty());
    QCOMPARE(names(fixture.index->holdersOf(2, 33)), QStringList{"server"});
    QCOMPARE(fixture.index->counters().processReads, reads + 1);
    QCOMPARE(fixture.index->counters().listings + fixture.index->counters().fullScans, uint64_t(1));
}

void tst_ProcessIndex::ownersProcessesAreReadNewestFirstUpToTheBound()
{
    Fixture fixture;
    for (int pid = 100; pid < 110; ++pid)
        fixture.proc.add(process(pid, "p" + QByteArray::number(pid), {{3, socketLink(uint64_t(pid) * 10)}},
                                 quint64(pid)));
    QVERIFY(fixture.index->holdersOf(999, stranger).empty());
    fixture.proc.setFd(100, 4, socketLink(1)); // the oldest
    fixture.proc.setFd(108, 4, socketLink(2)); // second newest
    const uint64_t reads = fixture.index->counters().processReads;

    QCOMPARE(names(fixture.index->holdersOf(2, 1000)), QStringList{"p108"});
    QCOMPARE(fixture.index->counters().processReads, reads + 2);
    // The oldest is past the bound; it waits for the next full scan. Read:
    // the recent holder, then the bound's four.
    QVERIFY(fixture.index->holdersOf(1, 1000).empty());
    QCOMPARE(fixture.index->counters().processReads, reads + 2 + 1 + 4);
}

void tst_ProcessIndex::unreadableFdFolderIsSkipped()
{
    Fixture fixture;
    fixture.proc.add(process(10, "theirs", {{3, socketLink(1)}}));
    fixture.proc.makeFdFolderUnreadable(10);
    fixture.proc.add(process(11, "ours", {{3, socketLink(2)}}));

    QVERIFY(fixture.index->holdersOf(1, stranger).empty());
    QCOMPARE(names(fixture.index->holdersOf(2, stranger)), QStringList{"ours"});
    QCOMPARE(fixture.index->counters().processReads, uint64_t(2));

    // Later full scans do not knock at the closed folder again.
    fixture.proc.setFd(11, 4, socketLink(3));
    fixture.now += 1000ms;
    fixture.index->holdersOf(4, stranger);
    QCOMPARE(fixture.index->counters().fullScans, uint64_t(2));
    QCOMPARE(fixture.index->counters().processReads, uint64_t(4)); // "ours" read again, twice
}

void tst_ProcessIndex::linksThatAreNoSocketsAreIgnored()
{
    Fixture fixture;
    fixture.proc.add(process(10, "mixed",
                             {{3, "socket:[]"}, {4, "socket:[12x]"}, {5, "socket:[99999999999999999999999]"},
                              {6, "pipe:[5]"}, {7, "socket:[55"}, {8, "anon_inode:[eventfd]"}, {9, "socket:[-6]"},
                              {10, "socket:[42]"}}));
    QCOMPARE(names(fixture.index->holdersOf(42, stranger)), QStringList{"mixed"});
    for (uint64_t inode : {5, 6, 12, 55})
        QVERIFY(fixture.index->holdersOf(inode, stranger).empty());
}

QTEST_GUILESS_MAIN(tst_ProcessIndex)
#include "tst_processindex.moc"
