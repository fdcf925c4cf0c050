#include "app/securestartup.h"
#include "pcapfile.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// The unprivileged account that setpriv switches to, and the owner used to make a file or folder
// count as someone else's.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// The byte arrays must outlive the char pointers that refusedIn takes from them, so they are
// returned by value and kept by the caller.
std::vector<QByteArray> localCopies(const QStringList &args)
{
    std::vector<QByteArray> copies;
    for (const QString &arg : args)
        copies.push_back(arg.toLocal8Bit());
    return copies;
}

// Builds a main-style argv ending in a null pointer, with argc taken from the list size, so an
// empty list gives argc 0 and argv[0] null, as in the "no arguments at all" row.
QString refusedIn(const QStringList &args)
{
    // Stays unchanged while the pointers into its buffers are collected, so none of them is
    // invalidated before refusedArgument returns.
    std::vector<QByteArray> storage = localCopies(args);
    std::vector<char *> argv;
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return QString::fromStdString(refusedArgument(int(args.size()), argv.data()));
}

// Sets or unsets variables for one test function and puts back what was there
// before.
class ScopedEnvironment
{
public:
    // Undoes changes newest first, so when a name was saved twice its earliest value is written
    // last and wins; e.g. X unset, then set to "a", then to "b", saves (X, none) and (X, "a"), and
    // replaying backwards puts back "a" and then unsets X.
    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        save(name);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char *name)
    {
        // Records whether the variable existed as well as its value, so a variable that was set
        // but empty comes back set instead of unset.
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }

    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
};

// Runs a command that says nothing when it works; returns why it did not, or
// an empty text.
QString failureOf(const QString &program, const QStringList &args)
{
    QProcess process;
    // Merges stderr into stdout so that the failure text carries the tool's error message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // After a timeout the process is killed and reaped before the function returns.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not run: ") + process.errorString();
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + output;
    return {};
}

// Gives `file` the capture rights, or skips (fails under CI, where setcap is
// installed and the test runs as root) when the machine cannot.
bool grantCaptureRights(const QString &file)
{
    // Gives the raw-socket and network-admin capabilities in the effective, inheritable and
    // permitted sets ("eip").
    const QString failure = failureOf(QStringLiteral("setcap"), {"cap_net_raw,cap_net_admin=eip", file});
    if (failure.isEmpty())
        return true;
    const QString why = QStringLiteral("SECURE MODE NOT TESTED: cannot give the program file capabilities (%1)")
                            .arg(failure);
    // Only the exact value "true" makes this a failure; qFail and qSkip called here only record
    // the outcome, so the caller has to return itself when this yields false.
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    else
        QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
    return false;
}

struct Ran
{
    // A timed-out run is killed, which makes its exit status a crash, so it also ends up as -1.
    int status = -1; // -1: crashed or did not finish
    // Holds stderr alone, since unlike failureOf the channels are not merged here.
    QString err;
};

Ran runAsNobody(const QString &program, const QStringList &args, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // setpriv sets real and effective uid and gid to 65534 and drops supplementary groups before
    // executing the program, so the program starts unprivileged.
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program} + args);
    // A watchdog only: a start that went wrong may sit in its event loop.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    Ran ran;
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.err = QString::fromLocal8Bit(process.readAllStandardError());
    return ran;
}

// Mode 0755, letting the switched-user process enter and read the scratch folders that root
// created.
const QFile::Permissions openFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

bool setOwnerAndMode(const QString &path, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray local = path.toLocal8Bit();
    // chmod runs second so the mode requested is the one left; if chown fails, chmod is skipped
    // and false is returned.
    return chown(local.constData(), owner, group) == 0 && chmod(local.constData(), mode) == 0;
}

} // namespace

class tst_SecureStartup : public QObject
{
    Q_OBJECT

private slots:
    void argumentRefusal_data();
    void argumentRefusal();
    void variableRefusal_data();
    void variableRefusal();
    void narrowedCodeLoading();
    void ordinaryStartIsNotSecure();
    void installationCheck_data();
    void installationCheck();
    void startWithCaptureRights_data();
    void startWithCaptureRights();
    void remoteCaptureNeedsAProgramWithoutCaptureRights();
};

// The six option names each appear in four spellings; the expected value is the argument exactly
// as written, including "=x" in the joined forms.
void tst_SecureStartup::argumentRefusal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("refused");

    const QString p = QStringLiteral("lynxet");
    QTest::newRow("none") << QStringList{p} << "";
    QTest::newRow("no arguments at all") << QStringList{} << "";
    for (const char *name : {"style", "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger"}) {
        const QString option = QLatin1String(name);
        QTest::addRow("-%s value", name) << QStringList{p, "-" + option, "x"} << "-" + option;
        QTest::addRow("--%s value", name) << QStringList{p, "--" + option, "x"} << "--" + option;
        QTest::addRow("-%s=value", name) << QStringList{p, "-" + option + "=x"} << "-" + option + "=x";
        QTest::addRow("--%s=value", name) << QStringList{p, "--" + option + "=x"} << "--" + option + "=x";
    }
    QTest::newRow("after a file") << QStringList{p, "capture.pcap", "-style", "x"} << "-style";
    // An option at the end with no value after it is refused all the same.
    QTest::newRow("last, without value") << QStringList{p, "-reverse", "-plugin"} << "-plugin";
    // When two arguments qualify, only the first one is reported.
    QTest::newRow("first of two") << QStringList{p, "-platformtheme=a", "-style=b"} << "-platformtheme=a";
    // Neither longer names sharing a prefix, three dashes, a lone "-" nor a bare "style" word
    // counts as a refused option.
    QTest::newRow("look-alikes") << QStringList{p, "-stylesheet", "a.qss", "-platforms", "style", "---style", "-"}
                                 << "";
    QTest::newRow("other Qt options")
        << QStringList{p, "-reverse", "-qwindowtitle", "t", "-qwindowgeometry", "100x100"} << "";
    // The first element is taken as the program name and never examined, even when it looks like
    // an option.
    QTest::newRow("program name is never an option") << QStringList{"-style", "-reverse"} << "";
}

void tst_SecureStartup::argumentRefusal()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refused);
    QCOMPARE(refusedIn(args), refused);
}

void tst_SecureStartup::variableRefusal_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("refused");

    for (const char *name : {"QT_STYLE_OVERRIDE", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "QT_QPA_GENERIC_PLUGINS", "QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_VULKAN_LIB"}) {
        // A value naming a folder is refused, while the same variable set but empty is not.
        QTest::newRow(name) << QByteArray(name) << QByteArray("/tmp/chosen") << true;
        QTest::addRow("%s empty", name) << QByteArray(name) << QByteArray() << false;
    }
    // Picked by name from the installed folder, or not about code at all.
    for (const char *name : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_IM_MODULE", "QT_XCB_GL_INTEGRATION",
                             "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "GTK_PATH"})
        QTest::newRow(name) << QByteArray(name) << QByteArray("chosen") << false;
}

void tst_SecureStartup::variableRefusal()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, refused);

    ScopedEnvironment environment;
    // All refused variables are cleared first, so only the one under test can cause a refusal.
    for (const std::string &other : refusedVariables())
        environment.unset(other.c_str());
    environment.set(name.constData(), value);
    // Expects the variable's name when it is refused, otherwise an empty result.
    QCOMPARE(QByteArray::fromStdString(refusedVariable()), refused ? name : QByteArray());
}

// Only the libraries below Qt are quietly cut off; the variables that a
// desktop session sets for Qt stay. Before the application exists, Qt's
// installed plugin folder is the only one left.
void tst_SecureStartup::narrowedCodeLoading()
{
    ScopedEnvironment environment;
    // Every dropped variable is given a value so that each removal can be checked afterwards.
    for (const std::string &name : droppedVariables())
        environment.set(name.c_str(), "/tmp/chosen");
    const char *const kept[] = {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_IM_MODULE", "DISPLAY", "LANG"};
    for (const char *name : kept)
        environment.set(name, QByteArray("kept-") + name);

    environment.unset("QT_PLUGIN_PATH");

    // The test binary's own path is passed as the program file.
    narrowCodeLoading(QCoreApplication::applicationFilePath().toStdString());

    for (const std::string &name : droppedVariables())
        QVERIFY2(!qEnvironmentVariableIsSet(name.c_str()), name.c_str());
    for (const char *name : kept)
        QCOMPARE(qgetenv(name), QByteArray("kept-") + name);
    QVERIFY(!qEnvironmentVariableIsSet("QT_PLUGIN_PATH"));
    // Expects exactly one library path, Qt's installed plugin folder.
    QCOMPARE(QCoreApplication::libraryPaths(), QStringList{QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

void tst_SecureStartup::ordinaryStartIsNotSecure()
{
    // This test process has no file capabilities, so it is not expected to run in secure mode.
    QVERIFY(!runsInSecureMode());
}

void tst_SecureStartup::installationCheck_data()
{
    // Each row changes only one of the three levels; the rest stay at root, root, 0755.
    QTest::addColumn<QString>("changed"); // "file", "folder" (its own) or "above" (the folder above that)
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<QString>("who"); // empty: only root can change it

    QTest::newRow("all root's") << "file" << 0u << 0u << 0755u << "";
    // Expected reports take the form "<path> is <who>".
    QTest::newRow("file owned by nobody") << "file" << uint(nobody) << 0u << 0755u << "owned by nobody";
    // Group write is accepted while the group is root's own.
    QTest::newRow("file writable by root's group") << "file" << 0u << 0u << 0775u << "";
    QTest::newRow("file writable by another group")
        << "file" << 0u << uint(nogroup) << 0775u << "writable by the group nogroup";
    QTest::newRow("file writable by everyone") << "file" << 0u << 0u << 0757u << "writable by everyone";
    QTest::newRow("folder owned by nobody") << "folder" << uint(nobody) << 0u << 0755u << "owned by nobody";
    QTest::newRow("folder writable by another group")
        << "folder" << 0u << uint(nogroup) << 0775u << "writable by the group nogroup";
    QTest::newRow("own folder sticky but writable by everyone")
        << "folder" << 0u << 0u << 01777u << "writable by everyone";
    QTest::newRow("folder above writable by everyone") << "above" << 0u << 0u << 0777u << "writable by everyone";
    // In the folder above, sticky plus root ownership makes a world-writable mode acceptable,
    // while the next row shows that the same mode under another owner is not.
    QTest::newRow("folder above sticky and writable by everyone") << "above" << 0u << 0u << 01777u << "";
    QTest::newRow("folder above sticky but nobody's") << "above" << uint(nobody) << 0u << 01777u << "owned by nobody";
}

void tst_SecureStartup::installationCheck()
{
    QFETCH(QString, changed);
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(QString, who);

    // chown to other users needs root.
    if (geteuid() != 0)
        QSKIP("needs root to make files and folders owned by root and by others");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Symbolic links in the temporary path are resolved, so the expected "target is who" text uses
    // the same spelling of the path as the file passed in.
    const QString above = QDir(scratch.path()).canonicalPath() + "/above";
    const QString folder = above + "/folder";
    const QString file = folder + "/lynxet";
    QVERIFY(QDir().mkpath(folder));
    QFile created(file);
    QVERIFY(created.open(QIODevice::WriteOnly));
    created.close();
    // Every level from the scratch folder down is set to root and 0755 first, so the row's target
    // is the only thing that differs from that baseline.
    QVERIFY(setOwnerAndMode(scratch.path(), 0, 0, 0755));
    QVERIFY(setOwnerAndMode(above, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(folder, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(file, 0, 0, 0755));

    // Any value other than "file" or "folder" selects the folder above.
    const QString target = changed == QLatin1String("file")     ? file
                           : changed == QLatin1String("folder") ? folder
                                                                : above;
    QVERIFY(setOwnerAndMode(target, owner, group, mode));
    QCOMPARE(QString::fromStdString(unsafeInstallation(file.toStdString())),
             who.isEmpty() ? QString() : target + " is " + who);
}

void tst_SecureStartup::startWithCaptureRights_data()
{
    QTest::addColumn<uint>("folderOwner"); // of the folder the program lies in
    QTest::addColumn<QString>("pluginKind");
    // The placeholders are replaced by fill in the test function once the scratch paths exist.
    QTest::addColumn<QString>("pluginHome"); // where the kind's folder is: "{app}" or "{theirs}"
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("refusal"); // what stderr says; empty: the program runs

    const QStringList print = {"--print", "{capture}", "--no-names"};
    const QString othersFolder = QStringLiteral("{app} is owned by nobody");
    const uint rootUid = 0;

    // A folder owned by 65534 is refused before any option is weighed, even with --print, as the
    // "no option" row shows.
    QTest::newRow("nobody's folder, -style")
        << uint(nobody) << "styles" << "{app}" << QStringList{"-style", "lynxettest"} << QStringList{} << othersFolder;
    QTest::newRow("nobody's folder, QT_STYLE_OVERRIDE") << uint(nobody) << "styles" << "{app}" << QStringList{}
                                                        << QStringList{"QT_STYLE_OVERRIDE=lynxettest"} << othersFolder;
    QTest::newRow("nobody's folder, -platformpluginpath")
        << uint(nobody) << "platforms" << "{app}" << QStringList{"-platformpluginpath", "{app}/platforms"}
        << QStringList{"QT_QPA_PLATFORM=lynxettest"} << othersFolder;
    QTest::newRow("nobody's folder, no option") << uint(nobody) << "imageformats" << "{app}" << print
                                                << QStringList{} << othersFolder;

    QTest::newRow("root's folder, -style") << rootUid << "styles" << "{app}" << QStringList{"-style", "lynxettest"}
                                           << QStringList{} << "the option -style chooses code to load";
    QTest::newRow("root's folder, --style=") << rootUid << "styles" << "{app}" << QStringList{"--style=lynxettest"}
                                             << QStringList{} << "the option --style=lynxettest chooses code to load";
    QTest::newRow("root's folder, QT_STYLE_OVERRIDE")
        << rootUid << "styles" << "{app}" << QStringList{} << QStringList{"QT_STYLE_OVERRIDE=lynxettest"}
        << "the variable QT_STYLE_OVERRIDE chooses code to load";
    QTest::newRow("root's folder, -platformpluginpath to nobody's")
        << rootUid << "platforms" << "{theirs}" << QStringList{"-platformpluginpath", "{theirs}/platforms"}
        << QStringList{"QT_QPA_PLATFORM=lynxettest"} << "the option -platformpluginpath chooses code to load";
    QTest::newRow("root's folder, QT_PLUGIN_PATH to nobody's")
        << rootUid << "imageformats" << "{theirs}" << print << QStringList{"QT_PLUGIN_PATH={theirs}"}
        << "the variable QT_PLUGIN_PATH chooses code to load";

    // A plugin beside the program in root's folder is allowed, and the capable copy is expected to
    // exit 0 there.
    QTest::newRow("root's folder, plugin beside it, no option")
        << rootUid << "imageformats" << "{app}" << print << QStringList{} << "";
    QTest::newRow("root's folder, plugin beside it, QT_QPA_PLATFORMTHEME")
        << rootUid << "platformthemes" << "{app}" << print << QStringList{"QT_QPA_PLATFORMTHEME=lynxettest"} << "";
}

// A copy of the program with the capture rights lies in a folder beside a
// marker plugin, whose code leaves a file and ends the process the moment it
// is loaded. The same copy without the rights, run the same way as nobody,
// shows that the plugin would be loaded; with the rights, the kernel starts
// it in secure mode, and the plugin must never run.
void tst_SecureStartup::startWithCaptureRights()
{
    QFETCH(uint, folderOwner);
    QFETCH(QString, pluginKind);
    QFETCH(QString, pluginHome);
    QFETCH(QStringList, args);
    QFETCH(QStringList, variables);
    QFETCH(QString, refusal);

    if (geteuid() != 0)
        QSKIP("needs root to give a program file capabilities and run it as another user");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = QDir(scratch.path()).canonicalPath();
    const QString app = root + "/app";
    const QString theirs = root + "/theirs";
    const QString marks = root + "/marks";
    const QString capture = root + "/capture.pcap";
    // Takes the text by value, so the row data is left untouched while the placeholders are
    // replaced.
    const auto fill = [&](QString text) {
        return text.replace("{app}", app).replace("{theirs}", theirs).replace("{capture}", capture);
    };

    const QString pluginFolder = fill(pluginHome) + '/' + pluginKind;
    QVERIFY(QDir().mkpath(pluginFolder));
    QVERIFY(QDir().mkpath(app));
    QVERIFY(QDir().mkpath(marks));
    // Copies the marker plugin built for this row's kind into that kind's folder under the row's
    // chosen home.
    QVERIFY(QFile::copy(QStringLiteral(MARKER_PLUGIN_DIR "/") + pluginKind + "/liblynxetmarker.so",
                        pluginFolder + "/liblynxetmarker.so"));
    const QString plain = app + "/lynxet-plain";
    const QString capable = app + "/lynxet";
    QVERIFY(QFile::copy(QStringLiteral(LYNXET_BINARY), plain));
    QVERIFY(QFile::copy(QStringLiteral(LYNXET_BINARY), capable));
    // Writes a capture file built from an empty frame list, giving --print something to read.
    QVERIFY(testframes::writeFile(capture.toStdString(), testframes::pcapFile({})));
    QVERIFY(QFile::setPermissions(root, openFolder));
    // Readable by everyone, so the run as 65534 can open it.
    QVERIFY(QFile::setPermissions(capture, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(setOwnerAndMode(app, folderOwner, 0, 0755));
    // Only 65534 can write to the marks folder, so the runs can leave their markers there.
    QVERIFY(setOwnerAndMode(marks, nobody, nogroup, 0700));
    // theirs exists only when the row put the plugin folder there, since mkpath created it.
    if (QFileInfo::exists(theirs))
        QVERIFY(setOwnerAndMode(theirs, nobody, nogroup, 0755));
    // grantCaptureRights has already recorded the skip or failure, so the test just stops.
    if (!grantCaptureRights(capable))
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Strips every refused variable, so only the row's own variables can cause a refusal.
    for (const std::string &name : refusedVariables())
        environment.remove(QString::fromStdString(name));
    // Lets the GUI start without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", marks);
    // LeakSanitizer cannot trace a process that gained capabilities.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    // Each "NAME=value" is split at its first '=', so "QT_PLUGIN_PATH={theirs}" becomes
    // QT_PLUGIN_PATH set to the scratch folder's theirs.
    for (const QString &variable : variables) {
        const QString assignment = fill(variable);
        const qsizetype equals = assignment.indexOf('=');
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    QStringList filledArgs;
    for (const QString &arg : args)
        filledArgs << fill(arg);

    // The control: a copy without rights loads the plugin, except for --print,
    // which starts no GUI application and so loads no plugin at all.
    const bool controlLoads = !args.contains(QStringLiteral("--print"));
    // Each run gets its own marker path, so a file left by the control cannot be mistaken for one
    // left by the capable copy.
    environment.insert("LYNXET_TEST_MARKER", marks + "/plain");
    const Ran ordinary = runAsNobody(plain, filledArgs, environment);
    QVERIFY2(QFileInfo::exists(marks + "/plain") == controlLoads, qPrintable(ordinary.err));
    // A loaded marker ends the process with MARKER_EXIT_CODE; otherwise the control has to exit 0.
    QCOMPARE(ordinary.status, controlLoads ? MARKER_EXIT_CODE : 0);

    environment.insert("LYNXET_TEST_MARKER", marks + "/capable");
    const Ran secure = runAsNobody(capable, filledArgs, environment);
    // Checked whatever the row expects: the capable copy must not load the marker in any case.
    QVERIFY2(!QFileInfo::exists(marks + "/capable"), qPrintable(secure.err));
    if (refusal.isEmpty()) {
        QVERIFY2(!secure.err.contains("refusing"), qPrintable(secure.err));
        QCOMPARE(secure.status, 0);
    } else {
        // The refusal is filled too, so "{app} is owned by nobody" is matched as the full app path
        // followed by " is owned by nobody".
        QVERIFY2(secure.err.contains("lynxet: refusing to run with its capture rights: " + fill(refusal)),
                 qPrintable(secure.err));
        // The message also has to name the command that removes the rights from this exact file.
        QVERIFY2(secure.err.contains("sudo setcap -r " + capable), qPrintable(secure.err));
        QCOMPARE(secure.status, refusedInSecureModeStatus);
    }
}

// ssh would start with the rights of the program that runs it: a copy with
// the capture rights refuses to run it, while the same copy without them runs
// the ssh it finds on PATH, here a stand-in that leaves a mark.
void tst_SecureStartup::remoteCaptureNeedsAProgramWithoutCaptureRights()
{
    if (geteuid() != 0)
        QSKIP("needs root to give a program file capabilities and run it as another user");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = QDir(scratch.path()).canonicalPath();
    const QString app = root + "/app";
    const QString marks = root + "/marks";
    QVERIFY(QDir().mkpath(app));
    QVERIFY(QDir().mkpath(marks));
    const QString plain = app + "/lynxet-plain";
    const QString capable = app + "/lynxet";
    QVERIFY(QFile::copy(QStringLiteral(LYNXET_BINARY), plain));
    QVERIFY(QFile::copy(QStringLiteral(LYNXET_BINARY), capable));
    QFile ssh(app + "/ssh");
    QVERIFY(ssh.open(QIODevice::WriteOnly));
    ssh.write(QStringLiteral("#!/bin/sh\ntouch '%1/ssh-ran'\necho 'stand-in ssh' >&2\nexit 255\n").arg(marks).toUtf8());
    ssh.close();
    QVERIFY(QFile::setPermissions(root, openFolder));
    QVERIFY(setOwnerAndMode(app, 0, 0, 0755));
    QVERIFY(setOwnerAndMode(app + "/ssh", 0, 0, 0755));
    QVERIFY(setOwnerAndMode(marks, nobody, nogroup, 0700));
    if (!grantCaptureRights(capable))
        return;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", app + ":/usr/bin:/bin");
    environment.insert("XDG_RUNTIME_DIR", marks);
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    const QStringList args{"--print", "--no-names", "ssh://127.0.0.1/lo"};

    const Ran ordinary = runAsNobody(plain, args, environment);
    QVERIFY2(QFileInfo::exists(marks + "/ssh-ran"), qPrintable(ordinary.err));
    QVERIFY2(ordinary.err.contains("lynxet: 127.0.0.1:lo: stand-in ssh"), qPrintable(ordinary.err));
    // Removes the control's mark so the capable run's check starts clean.
    QVERIFY(QFile::remove(marks + "/ssh-ran"));

    const Ran secure = runAsNobody(capable, args, environment);
    QVERIFY2(!QFileInfo::exists(marks + "/ssh-ran"), qPrintable(secure.err));
    QVERIFY2(secure.err.contains("lynxet: 127.0.0.1:lo: Remote capture is refused while the program runs with "
                                 "capture rights of its own"),
             qPrintable(secure.err));
    // The capable copy refuses with exit status 1, a different status from
    // refusedInSecureModeStatus used for startup refusals.
    QCOMPARE(secure.status, 1);
}

// A core application without GUI is enough, since the GUI runs in the child processes and
// narrowedCodeLoading only needs QCoreApplication for its library paths.
QTEST_GUILESS_MAIN(tst_SecureStartup)
#include "tst_securestartup.moc"
