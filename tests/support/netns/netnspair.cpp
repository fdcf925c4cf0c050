/*
 * Builds two network namespaces joined by a veth pair with the ip command, and lets callers run
 * programs, send raw frames or make sockets inside either namespace. The constructor names both
 * namespaces after the process id and a per-process counter and deletes leftovers whose owner is
 * gone. setUp then makes the namespaces, turns IPv6 off, adds the veth pair and brings both ends
 * up; the first failure stops setup and leaves its message in errorText. Entered switches only the
 * calling thread with setns and switches it back when destroyed. The destructor deletes both
 * namespaces whether or not setup finished.
 */
#include "netnspair.h"

#include <QAtomicInt>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Every namespace made here starts with this prefix, which is how sweepLeftovers tells them apart
// from the host's other namespaces.
const QString namePrefix = QStringLiteral("lynxet-");
// Counts the fixtures made by this process, atomically, so two pairs in one process still get
// different names.
QAtomicInt fixtureCount;

QString namespacePath(const QString &name)
{
    return QStringLiteral("/run/netns/") + name;
}

int runProgram(const QString &program, const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that does not start or runs past timeoutMs is killed, and -1 is returned with
    // QProcess's error text as output. A crash also gives -1, so only a real exit code reaches the
    // caller.
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        if (output)
            *output = process.errorString();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

NetnsPair::Entered::Entered(const QString &namespaceName)
{
    // The thread's current namespace is opened first so the destructor can return to it;
    // /proc/thread-self names this thread, the only one setns moves.
    previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(namespacePath(namespaceName).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    // inside is true only when both files opened and setns worked; the target descriptor is no
    // longer needed after setns.
    inside = previous >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

NetnsPair::Entered::~Entered()
{
    // Only a thread that actually switched goes back.
    if (inside)
        setns(previous, CLONE_NEWNET);
    if (previous >= 0)
        close(previous);
}

NetnsPair::NetnsPair(const End &first, const End &second, int prefixLength)
    : firstEnd(first), secondEnd(second)
{
    // e.g. the third pair of process 4321 gets "lynxet-4321-2", since fetchAndAdd returns the
    // count before adding, and its namespaces are "lynxet-4321-2-a" and "lynxet-4321-2-b".
    prefix = QStringLiteral("%1%2-%3").arg(namePrefix).arg(getpid()).arg(fixtureCount.fetchAndAddRelaxed(1));
    // Without root or ip, nothing is created: ready stays false and the error is the skip reason.
    if (!canRun()) {
        errorText = skipReason();
        return;
    }
    // Sweeping first frees stale namespaces before new ones are added.
    sweepLeftovers();
    ready = setUp(prefixLength);
}

NetnsPair::~NetnsPair()
{
    // Runs even after a failed setUp; deleting a namespace that was never added just makes ip
    // fail, and that is ignored.
    for (Side side : {First, Second})
        runProgram(QStringLiteral("ip"), {"netns", "delete", namespaceName(side)}, nullptr, 10000);
}

bool NetnsPair::canRun()
{
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty();
}

QString NetnsPair::skipReason()
{
    return QStringLiteral("needs root and iproute2 to make network namespaces and veth pairs");
}

QString NetnsPair::namespaceName(Side side) const
{
    return prefix + (side == First ? QStringLiteral("-a") : QStringLiteral("-b"));
}

// Interface names are at most 15 characters: "lx" + pid + counter + end.
QString NetnsPair::interfaceName(Side side) const
{
    // The prefix without "lynxet-" and with its dashes removed, e.g. "4321-2" becomes "43212",
    // giving "lx43212a" for the first end.
    const QString id = prefix.mid(namePrefix.size()).remove(QLatin1Char('-'));
    return QStringLiteral("lx") + id + (side == First ? QStringLiteral("a") : QStringLiteral("b"));
}

bool NetnsPair::ip(const QStringList &arguments)
{
    QString output;
    if (runProgram(QStringLiteral("ip"), arguments, &output, 10000) == 0)
        return true;
    // The failing command and ip's trimmed output are kept for error().
    errorText = QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')), output.trimmed());
    return false;
}

bool NetnsPair::setUp(int prefixLength)
{
    for (Side side : {First, Second}) {
        if (!ip({"netns", "add", namespaceName(side)}))
            return false;
        // Off before the interface arrives, so it never gets an IPv6 address.
        if (run(side, {"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
            != 0) {
            errorText = QStringLiteral("cannot turn IPv6 off in %1").arg(namespaceName(side));
            return false;
        }
    }
    // One command makes both ends: the first inside namespace a and its peer straight inside
    // namespace b, each with its given hardware address.
    if (!ip({"-n", namespaceName(First), "link", "add", interfaceName(First), "address", firstEnd.hardwareAddress,
             "type", "veth", "peer", "name", interfaceName(Second), "netns", namespaceName(Second), "address",
             secondEnd.hardwareAddress}))
        return false;
    for (Side side : {First, Second}) {
        const QString address = QStringLiteral("%1/%2").arg(end(side).address).arg(prefixLength);
        if (!ip({"-n", namespaceName(side), "addr", "add", address, "dev", interfaceName(side)})
            || !ip({"-n", namespaceName(side), "link", "set", interfaceName(side), "up"}))
            return false;
    }
    return true;
}

std::unique_ptr<NetnsPair::Entered> NetnsPair::enter(Side side) const
{
    return std::make_unique<Entered>(namespaceName(side));
}

int NetnsPair::run(Side side, const QStringList &command, QString *output, int timeoutMs) const
{
    return runProgram(QStringLiteral("ip"), QStringList{"netns", "exec", namespaceName(side)} + command, output,
                      timeoutMs);
}

// "ip netns exec" mounts a sysfs of the namespace, so this reads the right device.
unsigned NetnsPair::interfaceFlags(Side side) const
{
    QString output;
    if (run(side, {"cat", QStringLiteral("/sys/class/net/%1/flags").arg(interfaceName(side))}, &output) != 0)
        return 0;
    // sysfs gives the flags as hex text, parsed in base 16; a failed read or unparsable text gives
    // 0.
    return output.trimmed().toUInt(nullptr, 16);
}

bool NetnsPair::addIpv6Address(Side side, const QString &address)
{
    const QString name = interfaceName(side);
    // IPv6 is turned on for this one interface only, so the "all" and "default" settings stay off.
    if (run(side, {"sysctl", "-q", "-w", QStringLiteral("net.ipv6.conf.%1.disable_ipv6=0").arg(name)}) != 0) {
        errorText = QStringLiteral("cannot turn IPv6 on for %1").arg(name);
        return false;
    }
    return ip({"-n", namespaceName(side), "addr", "add", address, "dev", name, "nodad"});
}

bool NetnsPair::sendFrame(Side side, const std::vector<uint8_t> &frame) const
{
    auto inside = enter(side);
    if (!inside->isInside())
        return false;
    // A raw packet socket made inside the namespace sends the bytes exactly as given, with no
    // header added by the kernel.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = int(if_nametoindex(interfaceName(side).toLocal8Bit().constData()));
    link.sll_halen = 6;
    // The first six bytes, the frame's destination, go into the link address; a frame shorter than
    // six copies only what it has.
    std::copy_n(frame.begin(), std::min<size_t>(6, frame.size()), link.sll_addr);
    const ssize_t sent =
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&link), sizeof link);
    close(fd);
    // Success means the whole frame went out in one call.
    return sent == ssize_t(frame.size());
}

// A test process that was killed leaves its namespaces behind; their names
// say whose they were.
void NetnsPair::sweepLeftovers()
{
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList({namePrefix + "*"}, QDir::Files);
    for (const QString &name : names) {
        // The owner pid is the text between the prefix and the next dash, e.g. "lynxet-4321-2-a"
        // gives 4321. A namespace is deleted only when kill(pid, 0) reports no such process, so
        // namespaces of living processes stay, even when they cannot be signalled.
        const pid_t owner = name.mid(namePrefix.size()).section(QLatin1Char('-'), 0, 0).toInt();
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
            runProgram(QStringLiteral("ip"), {"netns", "delete", name}, nullptr, 10000);
    }
}
