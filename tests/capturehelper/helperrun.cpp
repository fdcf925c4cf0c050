#include "helperrun.h"

#include <QDeadlineTimer>
#include <QFile>

#include <signal.h>

#include <algorithm>
#include <cstring>

const QByteArray endMarker = "lynxet-capture test: end of traffic";

namespace {

uint32_t read32(const QByteArray &bytes, int offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

} // namespace

QList<Block> blocksOf(const QByteArray &stream)
{
    QList<Block> blocks;
    int offset = 0;
    while (offset + 12 <= stream.size()) {
        const uint32_t length = read32(stream, offset + 4);
        if (length < 12 || length % 4 != 0 || offset + qint64(length) > stream.size())
            break;
        blocks.append({read32(stream, offset), stream.mid(offset + 8, int(length) - 12)});
        offset += int(length);
    }
    return blocks;
}

int countBlocks(const QList<Block> &blocks, uint32_t type)
{
    return int(std::count_if(blocks.begin(), blocks.end(), [type](const Block &b) { return b.type == type; }));
}

std::map<uint16_t, uint64_t> statisticsOf(const Block &block)
{
    std::map<uint16_t, uint64_t> counters;
    for (int offset = 12; offset + 4 <= block.body.size();) {
        uint16_t header[2];
        std::memcpy(header, block.body.constData() + offset, sizeof header);
        if (header[0] == 0)
            break;
        if (header[1] == 8 && offset + 12 <= block.body.size())
            std::memcpy(&counters[header[0]], block.body.constData() + offset + 4, 8);
        offset += 4 + (header[1] + 3) / 4 * 4;
    }
    return counters;
}

bool fileHolds(const QString &path, const QByteArray &part)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(part);
}

std::vector<uint8_t> markerFrame()
{
    const uint8_t header[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x6c, 0x78, 0x00, 0x01, 0x02, 0x88, 0xb5};
    std::vector<uint8_t> frame(std::max<size_t>(sizeof header + size_t(endMarker.size()), 60), 0);
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(endMarker.begin(), endMarker.end(), frame.begin() + sizeof header);
    return frame;
}

// setpriv keeps its rights until its exec, when the kernel would let it run a
// program that nobody may not; env, started by it without rights, then runs
// the program as nobody alone would.
QStringList asNobody(const QString &group)
{
    return {"setpriv", "--reuid=65534", "--regid=65534",
            group.isEmpty() ? QStringLiteral("--clear-groups") : "--groups=" + group, "--", "env"};
}

QStringList inNamespace(const QString &ns, const QStringList &command, bool nobody, const QStringList &variables,
                        const QString &group)
{
    QStringList full{"ip", "netns", "exec", ns};
    full << (nobody ? asNobody(group) : QStringList{"env"});
    return full + variables + command;
}

PrivilegedCopy::PrivilegedCopy(const QString &helper, bool withRights, QFile::Permissions folderPermissions)
    : path(folder.filePath("lynxet-capture"))
{
    ready = folder.isValid() && QFile::setPermissions(folder.path(), folderPermissions) && QFile::copy(helper, path)
        && (!withRights || runToEnd({"setcap", "cap_net_raw,cap_net_admin=ep", path}).status == 0);
}

Running::Running(const QStringList &command)
{
    process.start(command.first(), command.mid(1));
}

Running::~Running()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(watchdogMs);
    }
}

bool Running::waitForOutput(const QByteArray &part, QProcess::ProcessChannel channel, qsizetype times)
{
    QDeadlineTimer watchdog(watchdogMs);
    while (gathered(channel).count(part) < times) {
        if (process.state() == QProcess::NotRunning || watchdog.hasExpired())
            return false;
        process.waitForReadyRead(100);
    }
    return true;
}

bool Running::send(const QByteArray &input)
{
    return process.write(input) == input.size() && process.waitForBytesWritten(watchdogMs);
}

bool Running::waitForCapture()
{
    QDeadlineTimer watchdog(watchdogMs);
    while (blocksOf(gathered(QProcess::StandardOutput)).size() < 2) {
        if (process.state() == QProcess::NotRunning || watchdog.hasExpired())
            return false;
        process.waitForReadyRead(100);
    }
    return true;
}

int Running::stop()
{
    ::kill(pid_t(process.processId()), SIGTERM);
    return finish();
}

int Running::finish()
{
    if (!process.waitForFinished(watchdogMs))
        return -1;
    gathered(QProcess::StandardOutput);
    gathered(QProcess::StandardError);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

const QByteArray &Running::gathered(QProcess::ProcessChannel channel)
{
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return channel == QProcess::StandardOutput ? out : err;
}

Finished runToEnd(const QStringList &command, const QByteArray &input, int timeoutMs)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QString readBack(const QStringList &source, const QByteArray &input)
{
    const Finished read = runToEnd(QStringList{"tcpdump", "-nn", "-t", "-e", "-x", "-r"} + source, input);
    return read.status == 0 ? read.output : QStringLiteral("tcpdump failed: ") + read.errors;
}
