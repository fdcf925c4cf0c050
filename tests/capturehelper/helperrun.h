#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <map>
#include <vector>

// Running lynxet-capture and the system's tools beside it, and reading the
// pcapng stream it writes.

// Ends each capture's traffic: once a capture holds it, it saw all before.
extern const QByteArray endMarker;
// How long any one wait may last before the test gives up on it.
constexpr int watchdogMs = 20000;

constexpr uint32_t interfaceStatisticsBlock = 5;
constexpr uint32_t enhancedPacketBlock = 6;
constexpr uint16_t receivedOption = 4;
constexpr uint16_t deliveredOption = 8;

struct Block
{
    uint32_t type = 0;
    QByteArray body; // between the length fields
};

// The complete blocks of a pcapng stream in the host's byte order.
QList<Block> blocksOf(const QByteArray &stream);
int countBlocks(const QList<Block> &blocks, uint32_t type);
// An interface statistics block's 64-bit counters by option code.
std::map<uint16_t, uint64_t> statisticsOf(const Block &block);

bool fileHolds(const QString &path, const QByteArray &part);
// A frame no one else sends: the local experimental EtherType and the marker.
std::vector<uint8_t> markerFrame();

// A command as root inside a namespace, optionally as nobody (in one more
// group when named) and with extra variables for the last program only.
QStringList inNamespace(const QString &ns, const QStringList &command, bool asNobody = false,
                        const QStringList &variables = {}, const QString &group = {});
// The prefix that runs a command as nobody, in one more group when named,
// with variables given first as env takes them.
QStringList asNobody(const QString &group = {});

// A copy of the helper that only root can change, given its two rights when
// asked, in a folder all can enter: as the package installs it.
class PrivilegedCopy
{
public:
    static constexpr QFile::Permissions publicFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

    PrivilegedCopy(const QString &helper, bool withRights, QFile::Permissions folderPermissions = publicFolder);

    bool isReady() const { return ready; }
    QString program() const { return path; }

private:
    QTemporaryDir folder;
    QString path;
    bool ready = false;
};

// A process started at once whose output gathers as it comes.
class Running
{
public:
    explicit Running(const QStringList &command);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    // Until the output holds `part` (that many times), or the process has ended.
    bool waitForOutput(const QByteArray &part, QProcess::ProcessChannel channel = QProcess::StandardOutput,
                       qsizetype times = 1);
    // Writes to its standard input.
    bool send(const QByteArray &input);
    // Until the stream holds a section header and an interface description:
    // the helper writes them once it captures, with its rights given up.
    bool waitForCapture();
    // SIGTERM, then the exit status; -1 when it did not end in time.
    int stop();
    int finish();

    qint64 pid() const { return process.processId(); }
    const QByteArray &output() const { return out; }
    QString errors() const { return QString::fromLocal8Bit(err); }

private:
    const QByteArray &gathered(QProcess::ProcessChannel channel);

    QProcess process;
    QByteArray out;
    QByteArray err;
};

struct Finished
{
    int status = -1;
    QString output;
    QString errors;
};

Finished runToEnd(const QStringList &command, const QByteArray &input = {}, int timeoutMs = watchdogMs);
// What tcpdump prints of a capture file ("-" and the input: a stream), every
// byte of every frame in order; or why it could not. Time stamps are left out:
// two captures of one frame each stamp it on their own.
QString readBack(const QStringList &source, const QByteArray &input = {});
