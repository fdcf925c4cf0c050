#include "helperrun.h"
#include "netnspair.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

namespace {

const NetnsPair::End captureEnd{"10.233.0.1", "02:6c:78:00:01:01"};
const NetnsPair::End peerEnd{"10.233.0.2", "02:6c:78:00:01:02"};
constexpr int packagingTimeoutMs = 300000;
const QString packageName = QStringLiteral("lynxet");
const QString captureGroup = QStringLiteral("lynxet");

bool isInstalled()
{
    return runToEnd({"dpkg-query", "-W", "-f=${Status}", packageName}).output == "install ok installed";
}

bool groupExists(const QString &name)
{
    return getgrnam(name.toLocal8Bit().constData()) != nullptr;
}

QString missingTools()
{
    QStringList missing;
    for (const char *tool : {"cpack", "dpkg", "dpkg-deb", "lintian", "appstreamcli", "setpriv", "getcap", "tcpdump"}) {
        if (runToEnd({"sh", "-c", QStringLiteral("command -v %1").arg(tool)}).status != 0)
            missing << tool;
    }
    return missing.join(' ');
}

QStringList lines(const QString &text)
{
    return text.split('\n', Qt::SkipEmptyParts);
}

// The package's paths as dpkg -c names them, without the leading ".".
QStringList packageContents(const QString &package)
{
    QStringList paths;
    const Finished listing = runToEnd({"sh", "-c", "dpkg-deb --fsys-tarfile '" + package + "' | tar -t"});
    for (QString path : lines(listing.output)) {
        path.remove(0, 1);
        if (path.endsWith('/') && path.size() > 1)
            path.chop(1);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

} // namespace

// Builds the package from the programs of this build tree, installs it,
// captures through the installed helper as a member of its group and as
// someone else, then purges it. The functions run in order, each on what the
// one before left.
class tst_DebianPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void packageIsClean();
    void installGivesTheRightsToTheHelperOnly();
    void groupMemberCapturesThroughTheInstalledPrograms();
    void othersCannotRunTheHelper();
    void purgeLeavesNothingBehind();

private:
    QTemporaryDir folder;
    QString package;
    QStringList contents;
    QStringList existedBefore;
    QStringList installedFiles;
};

void tst_DebianPackage::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable("missing tools: " + missing));
    if (isInstalled() || groupExists(captureGroup))
        QSKIP("the package or its group is already on this machine; the test leaves a real installation alone");
    const Finished built = runToEnd({"cpack", "-G", "DEB", "--config", CPACK_CONFIG, "-B", folder.path()}, {},
                                    packagingTimeoutMs);
    QVERIFY2(built.status == 0, qPrintable(built.output + built.errors));
    const QStringList packages = QDir(folder.path()).entryList({"*.deb"}, QDir::Files);
    QCOMPARE(packages.size(), 1);
    package = folder.filePath(packages.first());
    contents = packageContents(package);
    QVERIFY(contents.contains("/usr/bin/lynxet"));
    for (const QString &path : contents) {
        if (QFileInfo::exists(path))
            existedBefore << path;
    }
}

void tst_DebianPackage::cleanupTestCase()
{
    if (isInstalled())
        runToEnd({"dpkg", "--purge", packageName}, {}, packagingTimeoutMs);
}

void tst_DebianPackage::packageIsClean()
{
    const Finished lintian = runToEnd({"lintian", "--no-tag-display-limit", package}, {}, packagingTimeoutMs);
    QVERIFY2(lintian.status == 0, qPrintable(lintian.output + lintian.errors));
    QVERIFY2(!lintian.output.contains("E: "), qPrintable(lintian.output));

    const QString unpacked = folder.filePath("unpacked");
    QCOMPARE(runToEnd({"dpkg-deb", "-x", package, unpacked}).status, 0);
    const QStringList metainfo = QDir(unpacked + "/usr/share/metainfo").entryList({"*.xml"}, QDir::Files);
    QCOMPARE(metainfo.size(), 1);
    const Finished validated = runToEnd(
        {"appstreamcli", "validate", "--no-net", "--pedantic", unpacked + "/usr/share/metainfo/" + metainfo.first()});
    QVERIFY2(validated.status == 0 && !validated.output.contains("P: "), qPrintable(validated.output));

    const QString depends = runToEnd({"dpkg-deb", "-f", package, "Depends"}).output;
    for (const char *library : {"libpcap0.8", "libqt6widgets6", "libqt6core6", "libc-ares2", "libcap2-bin", "adduser"})
        QVERIFY2(depends.contains(library), qPrintable(depends));
    for (const char *path : {"/usr/lib/lynxet/lynxet-capture", "/usr/share/applications/lynxet.desktop",
                             "/usr/share/icons/hicolor/scalable/apps/lynxet.svg", "/usr/share/mime/packages/lynxet.xml",
                             "/usr/share/man/man1/lynxet.1.gz", "/usr/share/man/man8/lynxet-capture.8.gz"})
        QVERIFY2(contents.contains(path), path);
}

void tst_DebianPackage::installGivesTheRightsToTheHelperOnly()
{
    const Finished installed = runToEnd({"dpkg", "-i", package}, {}, packagingTimeoutMs);
    QVERIFY2(installed.status == 0, qPrintable(installed.output + installed.errors));
    QVERIFY(groupExists(captureGroup));
    installedFiles = lines(runToEnd({"dpkg", "-L", packageName}).output);
    QVERIFY(installedFiles.contains(INSTALLED_HELPER));

    const QFileInfo helper(INSTALLED_HELPER);
    QCOMPARE(helper.ownerId(), 0u);
    QCOMPARE(helper.group(), captureGroup);
    QCOMPARE(helper.permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                 | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup);
    QCOMPARE(runToEnd({"getcap", INSTALLED_HELPER}).output.trimmed(),
             QStringLiteral(INSTALLED_HELPER " cap_net_admin,cap_net_raw=ep"));
    QCOMPARE(runToEnd({"getcap", "/usr/bin/lynxet"}).output.trimmed(), QString());
}

// Ping and marker through the installed helper as nobody in the group; the
// installed window, as the same user, reads the stream into the right row.
void tst_DebianPackage::groupMemberCapturesThroughTheInstalledPrograms()
{
    if (!isInstalled())
        QSKIP("not installed");
    NetnsPair net(captureEnd, peerEnd);
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    Running helper(inNamespace(net.namespaceName(NetnsPair::First),
                               {INSTALLED_HELPER, net.interfaceName(NetnsPair::First)}, true, {}, captureGroup));
    QVERIFY2(helper.waitForCapture(), qPrintable(helper.errors()));
    QCOMPARE(net.run(NetnsPair::Second, {"ping", "-c", "3", "-i", "0.2", "-W", "5", captureEnd.address}), 0);
    QVERIFY(net.sendFrame(NetnsPair::Second, markerFrame()));
    QVERIFY2(helper.waitForOutput(endMarker), qPrintable(helper.errors()));
    QCOMPARE(helper.stop(), 0);

    const QString stream = folder.filePath("member.pcapng");
    QFile file(stream);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(helper.output()) == helper.output().size());
    file.close();
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(stream, QFile::ReadOwner | QFile::ReadOther));
    const Finished printed = runToEnd(asNobody() + QStringList{"HOME=/tmp", "/usr/bin/lynxet", "--print",
                                                               stream, "--no-names"});
    QCOMPARE(printed.status, 0);
    const QString row = QStringLiteral("ICMP\t%1\tEcho Request\ttwo-way\t%2\tEcho Reply\t588\n")
                            .arg(peerEnd.address, captureEnd.address); // three pings of 98 bytes, answered
    QVERIFY2(printed.output.contains(row), qPrintable(printed.output));
}

void tst_DebianPackage::othersCannotRunTheHelper()
{
    if (!isInstalled())
        QSKIP("not installed");
    const Finished refused = runToEnd(asNobody() + QStringList{INSTALLED_HELPER, "--list"});
    QCOMPARE(refused.status, 126);
    QVERIFY2(refused.errors.contains("Permission denied"), qPrintable(refused.errors));
    QCOMPARE(refused.output, QString());
}

void tst_DebianPackage::purgeLeavesNothingBehind()
{
    if (!isInstalled())
        QSKIP("not installed");
    const Finished purged = runToEnd({"dpkg", "--purge", packageName}, {}, packagingTimeoutMs);
    QVERIFY2(purged.status == 0, qPrintable(purged.output + purged.errors));
    QVERIFY(!isInstalled());
    QStringList left;
    for (const QString &path : installedFiles + contents) {
        if (!existedBefore.contains(path) && QFileInfo::exists(path))
            left << path;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    QVERIFY(!QFileInfo::exists("/var/lib/lynxet"));
    QVERIFY(!groupExists(captureGroup));
}

QTEST_GUILESS_MAIN(tst_DebianPackage)
#include "tst_debianpackage.moc"
