/*
 * Builds the Debian package with cpack, checks it with lintian and appstreamcli, installs it with
 * dpkg, and drives the installed window inside a network namespace as a throw-away group member
 * and as an outsider. Finally it purges the package and compares the system with what it held
 * before. The test object's fields carry state between slots: initTestCase stores the package
 * path, its contents and the listings before install. The install step stores dpkg's file list,
 * and the namespace pair and users made by the window slots are reused, then released before the
 * purge or in cleanup.
 */
#include "drivenwindow.h"
#include "helperrun.h"
#include "netnspair.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// Address and MAC of the veth end the window captures on.
const NetnsPair::End captureEnd{"10.233.0.1", "02:6c:78:00:01:01"};
// Address and MAC of the other end, from which the pings are sent.
const NetnsPair::End peerEnd{"10.233.0.2", "02:6c:78:00:01:02"};
// Five minutes, for building, lintian, dpkg and a find over the system folders.
constexpr int packagingTimeoutMs = 300000;
const QString packageName = QStringLiteral("lynxet");
const QString captureGroup = QStringLiteral("lynxet");

bool isInstalled()
{
    // dpkg-query prints exactly this status only for a full install; a missing package gives other
    // output or none, so the compare is false.
    return runToEnd({"dpkg-query", "-W", "-f=${Status}", packageName}).output == "install ok installed";
}

bool groupExists(const QString &name)
{
    return getgrnam(name.toLocal8Bit().constData()) != nullptr;
}

// Each tool that "command -v" cannot find, space-joined. An empty result means all are present.
QString missingTools()
{
    QStringList missing;
    for (const char *tool :
         {"cpack", "dpkg", "dpkg-deb", "lintian", "appstreamcli", "setpriv", "getcap", "useradd", "userdel", "ping"}) {
        if (runToEnd({"sh", "-c", QStringLiteral("command -v %1").arg(tool)}).status != 0)
            missing << tool;
    }
    return missing.join(' ');
}

QStringList lines(const QString &text)
{
    // Blank lines are dropped, so a trailing newline adds no empty entry.
    return text.split('\n', Qt::SkipEmptyParts);
}

// The package's paths as dpkg -c names them, without the leading ".".
QStringList packageContents(const QString &package)
{
    QStringList paths;
    // tar -t lists members as "./usr/bin/...". Dropping the first character gives "/usr/bin/...",
    // and a directory loses its trailing slash. The root "./" becomes "/" and is kept, since a
    // single slash is not chopped.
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

// Every path in the folders a package or its maintainer scripts may touch.
QStringList systemListing()
{
    // -xdev keeps find on each folder's own filesystem. The sort lets std::set_difference compare
    // this listing with one taken after the purge.
    const Finished found = runToEnd({"find", "/usr", "/etc", "/var/lib", "/opt", "-xdev"}, {}, packagingTimeoutMs);
    QStringList paths = lines(found.output);
    paths.sort();
    return paths;
}

bool userExists(const QString &name)
{
    return getpwnam(name.toLocal8Bit().constData()) != nullptr;
}

// Any process, whoever runs it, started from the installed helper.
bool helperRuns()
{
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // /proc/<pid>/exe links to the program a process runs, so a match means the installed
        // helper is running.
        if (QFile::symLinkTarget(processes.filePath(pid + "/exe")) == QLatin1String(INSTALLED_HELPER))
            return true;
    }
    return false;
}

// A system account made for this run and removed with this object, in the
// capture group or not, with a home folder of its own that holds the
// window's settings: the adapter to capture and no name look-ups, which
// would go to the machine's name server, outside the test's namespaces.
class ThrowAwayUser
{
public:
    ThrowAwayUser(const QString &name, const QString &group, const QString &homes)
        : account(name), homeFolder(homes + '/' + name)
    {
        // useradd makes no home and is given none. The window is pointed at homeFolder through
        // HOME when started.
        QStringList command{"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin"};
        if (!group.isEmpty())
            command << "--groups" << group;
        const Finished added = runToEnd(command << name);
        // made is true only when useradd succeeded and the runtime folder exists with owner-only
        // rights; error keeps useradd's messages.
        made = added.status == 0;
        error = added.errors;
        // Qt wants a runtime folder of the user's alone; without one it
        // makes one in /tmp, which would outlive the account.
        made = made && QDir().mkpath(homeFolder + "/runtime")
            && QFile::setPermissions(homeFolder + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~ThrowAwayUser()
    {
        if (made)
            runToEnd({"userdel", account});
    }
    ThrowAwayUser(const ThrowAwayUser &) = delete;
    ThrowAwayUser &operator=(const ThrowAwayUser &) = delete;

    bool isReady() const { return made; }
    QString why() const { return error; }
    QString name() const { return account; }

    bool chooseAdapter(const QString &adapter)
    {
        {
            // The inner block ends the QSettings object, which writes the file before chown runs.
            QSettings settings(homeFolder + "/.config/Lynxet/Lynxet+.conf", QSettings::IniFormat);
            settings.setValue("adapter", adapter.toLatin1());
            // Turns off name look-ups so the window makes no DNS queries from inside the
            // namespace.
            settings.setValue("resolveIP", false);
        }
        // The files were made by this process. chown hands the whole home to the account so the
        // window can read and write them.
        return runToEnd({"chown", "-R", account + ':' + account, homeFolder}).status == 0;
    }

    // The installed window as this user inside a namespace, offscreen, with
    // nothing of this process's environment; the test plugin takes commands
    // on its standard input.
    QStringList installedWindowIn(const QString &ns) const
    {
        // setpriv takes the account's uid and gid and its supplementary groups, so membership of
        // the capture group counts. env -i starts from an empty environment with only HOME, the
        // runtime folder, the offscreen platform and the plugin path.
        return {"ip", "netns", "exec", ns, "setpriv", "--reuid=" + account, "--regid=" + account, "--init-groups",
                "--", "env", "-i", "HOME=" + homeFolder, "XDG_RUNTIME_DIR=" + homeFolder + "/runtime",
                "QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" TEST_PLUGIN_DIR, "/usr/bin/lynxet", "-plugin",
                "lynxettest:commands"};
    }

private:
    QString account;
    QString homeFolder;
    bool made = false;
    QString error;
};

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
    void groupMemberCapturesInTheDrivenWindow();
    void othersAreToldHowToJoinTheGroup();
    void othersCannotRunTheHelper();
    void purgeLeavesNothingBehind();

private:
    QString userName(const char *role) const;

    // Holds the built package and later its unpacked copy.
    QTemporaryDir folder;
    // Parent of the throw-away users' home folders.
    QTemporaryDir homes;
    std::unique_ptr<NetnsPair> net;
    std::unique_ptr<ThrowAwayUser> member;
    std::unique_ptr<ThrowAwayUser> outsider;
    QString package;
    QStringList contents;
    // Package paths that already existed before install; the purge check ignores them.
    QStringList existedBefore;
    // Sorted listing of the system folders taken before install.
    QStringList listedBefore;
    // dpkg -L output after install, rechecked after the purge.
    QStringList installedFiles;
};

void tst_DebianPackage::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable("missing tools: " + missing));
    // The test purges the package and its group at the end, so it skips rather than touch one
    // already present.
    if (isInstalled() || groupExists(captureGroup))
        QSKIP("the package or its group is already on this machine; the test leaves a real installation alone");
    // The package is written into the temporary folder, which must then hold exactly one .deb.
    const Finished built = runToEnd({"cpack", "-G", "DEB", "--config", CPACK_CONFIG, "-B", folder.path()}, {},
                                    packagingTimeoutMs);
    QVERIFY2(built.status == 0, qPrintable(built.output + built.errors));
    const QStringList packages = QDir(folder.path()).entryList({"*.deb"}, QDir::Files);
    QCOMPARE(packages.size(), 1);
    package = folder.filePath(packages.first());
    contents = packageContents(package);
    QVERIFY(contents.contains("/usr/bin/lynxet"));
    // Shared folders such as /usr exist already, so they are recorded here and not expected to
    // vanish on purge.
    for (const QString &path : contents) {
        if (QFileInfo::exists(path))
            existedBefore << path;
    }
    listedBefore = systemListing();
}

void tst_DebianPackage::cleanupTestCase()
{
    // Resetting the users runs userdel for each account made, before a purge is tried.
    member.reset();
    outsider.reset();
    net.reset();
    // Purges only if a failed slot left the package installed.
    if (isInstalled())
        runToEnd({"dpkg", "--purge", packageName}, {}, packagingTimeoutMs);
}

void tst_DebianPackage::packageIsClean()
{
    const Finished lintian = runToEnd({"lintian", "--no-tag-display-limit", package}, {}, packagingTimeoutMs);
    QVERIFY2(lintian.status == 0, qPrintable(lintian.output + lintian.errors));
    // Any "E: " tag fails the test even when lintian exits 0; other tags pass.
    QVERIFY2(!lintian.output.contains("E: "), qPrintable(lintian.output));

    const QString unpacked = folder.filePath("unpacked");
    QCOMPARE(runToEnd({"dpkg-deb", "-x", package, unpacked}).status, 0);
    const QStringList metainfo = QDir(unpacked + "/usr/share/metainfo").entryList({"*.xml"}, QDir::Files);
    QCOMPARE(metainfo.size(), 1);
    const Finished validated = runToEnd(
        {"appstreamcli", "validate", "--no-net", "--pedantic", unpacked + "/usr/share/metainfo/" + metainfo.first()});
    // With --pedantic, pedantic findings print with "P: " and fail the test too.
    QVERIFY2(validated.status == 0 && !validated.output.contains("P: "), qPrintable(validated.output));

    const QString depends = runToEnd({"dpkg-deb", "-f", package, "Depends"}).output;
    // Each dependency is a substring match on the Depends field.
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
    // Owned by root and the capture group.
    QCOMPARE(helper.ownerId(), 0u);
    QCOMPARE(helper.group(), captureGroup);
    // 0x7777 covers Qt's owner, user, group and other bits. The expected set is rwx for owner and
    // user, r-x for the group and nothing for others, so only root and group members can run the
    // helper.
    QCOMPARE(helper.permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                 | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup);
    // The helper carries the capabilities, effective and permitted; the window binary has none, so
    // getcap prints nothing for it.
    QCOMPARE(runToEnd({"getcap", INSTALLED_HELPER}).output.trimmed(),
             QStringLiteral(INSTALLED_HELPER " cap_net_admin,cap_net_raw=ep"));
    QCOMPARE(runToEnd({"getcap", "/usr/bin/lynxet"}).output.trimmed(), QString());
}

QString tst_DebianPackage::userName(const char *role) const
{
    // The pid keeps names apart between runs: role "m" in process 4242 gives "lxm4242".
    return QStringLiteral("lx%1%2").arg(QString::fromLatin1(role)).arg(getpid());
}

// A member of the group, made after the install as an administrator would:
// the installed window, started as that user, captures through the installed
// helper and shows three answered pings in one row; Stop ends the helper.
void tst_DebianPackage::groupMemberCapturesInTheDrivenWindow()
{
    if (!isInstalled())
        QSKIP("not installed");
    QVERIFY(homes.isValid());
    // Lets the throw-away accounts pass through homes to reach their own folders below it.
    QVERIFY(QFile::setPermissions(homes.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    // Made after the install so the capture group already exists for useradd --groups.
    member = std::make_unique<ThrowAwayUser>(userName("m"), captureGroup, homes.path());
    QVERIFY2(member->isReady(), qPrintable(member->why()));
    QVERIFY(member->chooseAdapter(net->interfaceName(NetnsPair::First)));

    DrivenWindow window(member->installedWindowIn(net->namespaceName(NetnsPair::First)));
    QVERIFY(window.start());
    QVERIFY2(window.waitForStatus("Capture started, waiting for packets ..."), qPrintable(window.messages()));
    // The helper must already be running once the window reports that capture started.
    QVERIFY(helperRuns());
    QCOMPARE(net->run(NetnsPair::Second, {"ping", "-c", "3", "-i", "0.2", "-W", "5", captureEnd.address}), 0);
    // Three requests and three replies of 98 bytes make 6 x 98 = 588 bytes in one two-way row.
    const QString row = QStringLiteral("ICMP\t%1\tEcho Request\ttwo-way\t%2\tEcho Reply\t588\t")
                            .arg(peerEnd.address, captureEnd.address); // three pings of 98 bytes, answered
    QVERIFY2(window.waitForRow(row), qPrintable(window.shown().rows.join('\n')));

    QVERIFY(window.stop());
    QVERIFY2(window.waitForStatus("Ready"), qPrintable(window.messages()));
    const DrivenWindow::Shown shown = window.shown();
    QCOMPARE(shown.counters.value(1), "0");
    QVERIFY(!window.messages().contains("(error)"));
    QCOMPARE(window.close(), 0);
    // Stop and close leave no helper process behind.
    QVERIFY(!helperRuns());
}

// Someone outside the group who starts a capture is told in red, by name,
// the command that makes them a member; nothing is captured.
void tst_DebianPackage::othersAreToldHowToJoinTheGroup()
{
    // Reuses the namespace pair made by the member slot.
    if (!isInstalled() || !net)
        QSKIP("not installed, or no namespaces");
    // An empty group keeps this account out of the capture group.
    outsider = std::make_unique<ThrowAwayUser>(userName("o"), QString(), homes.path());
    QVERIFY2(outsider->isReady(), qPrintable(outsider->why()));
    QVERIFY(outsider->chooseAdapter(net->interfaceName(NetnsPair::First)));

    DrivenWindow window(outsider->installedWindowIn(net->namespaceName(NetnsPair::First)));
    QVERIFY(window.start());
    // The message names the helper path as the window tries it and the outsider's own account.
    const QString refused = QStringLiteral("Cannot start /usr/bin/../lib/lynxet/lynxet-capture: Permission denied. "
                                           "To capture, join the group lynxet: sudo adduser %1 lynxet, then log in "
                                           "again.").arg(outsider->name());
    QVERIFY2(window.waitForStatus(refused, true), qPrintable(window.messages()));
    // The ping still gets through, but with no capture running the window shows no rows and both
    // counters stay 0.
    QCOMPARE(net->run(NetnsPair::Second, {"ping", "-c", "1", "-W", "5", captureEnd.address}), 0);
    const DrivenWindow::Shown shown = window.shown();
    QCOMPARE(shown.rows, QStringList());
    QCOMPARE(shown.counters, (QStringList{"0", "0"}));
    QCOMPARE(window.close(), 0);
    QVERIFY(!helperRuns());
}

void tst_DebianPackage::othersCannotRunTheHelper()
{
    if (!isInstalled())
        QSKIP("not installed");
    // 126 is the exit status for a command that was found but could not be executed.
    const Finished refused = runToEnd(asNobody() + QStringList{INSTALLED_HELPER, "--list"});
    QCOMPARE(refused.status, 126);
    QVERIFY2(refused.errors.contains("Permission denied"), qPrintable(refused.errors));
    QCOMPARE(refused.output, QString());
}

void tst_DebianPackage::purgeLeavesNothingBehind()
{
    if (!isInstalled())
        QSKIP("not installed");
    // Runs userdel for both accounts before the purge, and the next line checks that they are
    // gone.
    member.reset();
    outsider.reset();
    QVERIFY(!userExists(userName("m")) && !userExists(userName("o")));
    const Finished purged = runToEnd({"dpkg", "--purge", packageName}, {}, packagingTimeoutMs);
    QVERIFY2(purged.status == 0, qPrintable(purged.output + purged.errors));
    QVERIFY(!isInstalled());
    const QStringList listed = systemListing();
    QStringList left;
    // Files dpkg listed plus the package's paths, except those present before install, must all be
    // gone.
    for (const QString &path : installedFiles + contents) {
        if (!existedBefore.contains(path) && QFileInfo::exists(path))
            left << path;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
    QVERIFY(!QFileInfo::exists("/var/lib/lynxet"));
    QVERIFY(!groupExists(captureGroup));
    QStringList added;
    // Both listings are sorted, as set_difference requires. Any path present now but not before
    // install was left behind.
    std::set_difference(listed.begin(), listed.end(), listedBefore.begin(), listedBefore.end(),
                        std::back_inserter(added));
    QVERIFY2(added.isEmpty(), qPrintable(added.join('\n')));
}

QTEST_GUILESS_MAIN(tst_DebianPackage)
#include "tst_debianpackage.moc"
