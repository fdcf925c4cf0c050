#include "app/securestartup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Runs the clean-up on a copy of `args` (program name first) and returns what
// Qt would get.
QStringList afterCleanUp(const QStringList &args, bool secure)
{
    std::vector<QByteArray> storage;
    for (const QString &arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int argc = static_cast<int>(args.size());
    dropCodeLoadingRoutes(argc, argv.data(), secure);

    QStringList result;
    for (int i = 0; i < argc; ++i)
        result << QString::fromLocal8Bit(argv[i]);
    if (argv[argc] != nullptr)
        result << QStringLiteral("<argv not terminated>");
    return result;
}

QByteArray run(const QString &program, const QStringList &args, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return "<did not finish>";
    }
    return process.readAll();
}

// Runs a command that says nothing when it works; returns why it did not, or
// an empty text.
QString failureOf(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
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

// Every variable through which Qt, GTK or the GL loaders would load code from
// a folder or file the caller names.
const char *const codeLoadingNames[] = {
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_VULKAN_LIB",
    "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_IM_MODULE_FILE", "GTK_EXE_PREFIX",
    "LIBGL_DRIVERS_PATH", "GBM_BACKENDS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME"};

// Variables that only pick something installed by name, or that the program
// needs to run at all.
const char *const harmlessNames[] = {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "DISPLAY",
                                     "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANG"};

// Sets variables for one test function and puts back what was there before.
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        for (const auto &[name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
};

} // namespace

class tst_SecureStartup : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void argumentsPassUnchangedOutsideSecureMode();
    void environment_data();
    void environment();
    void ordinaryStartIsNotSecure();
    void pluginFolderIsNotSearchedInSecureMode_data();
    void pluginFolderIsNotSearchedInSecureMode();
};

void tst_SecureStartup::arguments_data()
{
    QTest::addColumn<QStringList>("in");
    QTest::addColumn<QStringList>("out");

    const QString p = QStringLiteral("lynxet");
    QTest::newRow("none") << QStringList{p} << QStringList{p};
    QTest::newRow("folder as next argument") << QStringList{p, "-platformpluginpath", "/tmp/x"} << QStringList{p};
    QTest::newRow("two dashes") << QStringList{p, "--platformpluginpath", "/tmp/x"} << QStringList{p};
    QTest::newRow("folder after =") << QStringList{p, "-platformpluginpath=/tmp/x"} << QStringList{p};
    QTest::newRow("two dashes and =") << QStringList{p, "--platformpluginpath=/tmp/x"} << QStringList{p};
    QTest::newRow("last, without folder")
        << QStringList{p, "-style", "fusion", "-platformpluginpath"} << QStringList{p, "-style", "fusion"};
    QTest::newRow("given twice") << QStringList{p, "-platformpluginpath", "/a", "-reverse", "-platformpluginpath=/b"}
                                 << QStringList{p, "-reverse"};
    QTest::newRow("options that pick by name stay")
        << QStringList{p, "-platform", "offscreen", "-plugin", "evdevmouse", "-platformtheme", "gtk3"}
        << QStringList{p, "-platform", "offscreen", "-plugin", "evdevmouse", "-platformtheme", "gtk3"};
    QTest::newRow("look-alikes stay") << QStringList{p, "-platformpluginpaths", "platformpluginpath", "x"}
                                      << QStringList{p, "-platformpluginpaths", "platformpluginpath", "x"};
    QTest::newRow("program name is never an option")
        << QStringList{"-platformpluginpath", "-reverse"} << QStringList{"-platformpluginpath", "-reverse"};
    QTest::newRow("no arguments at all") << QStringList{} << QStringList{};
}

void tst_SecureStartup::arguments()
{
    QFETCH(QStringList, in);
    QFETCH(QStringList, out);
    QCOMPARE(afterCleanUp(in, true), out);
}

void tst_SecureStartup::argumentsPassUnchangedOutsideSecureMode()
{
    const QStringList args = {"lynxet", "-platformpluginpath", "/tmp/x", "--platformpluginpath=/tmp/y"};
    QCOMPARE(afterCleanUp(args, false), args);
}

void tst_SecureStartup::environment_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("secure") << true;
    QTest::newRow("ordinary") << false;
}

void tst_SecureStartup::environment()
{
    QFETCH(bool, secure);
    ScopedEnvironment environment;
    for (const char *name : codeLoadingNames)
        environment.set(name, "/tmp/chosen");
    for (const char *name : harmlessNames)
        environment.set(name, QByteArray("kept-") + name);

    int argc = 0;
    char *argv[] = {nullptr};
    dropCodeLoadingRoutes(argc, argv, secure);

    for (const char *name : codeLoadingNames)
        QVERIFY2(qEnvironmentVariableIsSet(name) == !secure, name);
    for (const char *name : harmlessNames)
        QCOMPARE(qgetenv(name), QByteArray("kept-") + name);
}

void tst_SecureStartup::ordinaryStartIsNotSecure()
{
    QVERIFY(!runsInSecureMode());
}

void tst_SecureStartup::pluginFolderIsNotSearchedInSecureMode_data()
{
    QTest::addColumn<QString>("variable"); // names the folder, or empty
    QTest::addColumn<QString>("option");   // names the folder, or empty
    QTest::addColumn<QString>("folder");   // below the scratch folder

    QTest::newRow("QT_PLUGIN_PATH") << "QT_PLUGIN_PATH"
                                    << ""
                                    << "plugins";
    QTest::newRow("QT_QPA_PLATFORM_PLUGIN_PATH") << "QT_QPA_PLATFORM_PLUGIN_PATH"
                                                 << ""
                                                 << "platforms-env";
    QTest::newRow("-platformpluginpath") << ""
                                         << "-platformpluginpath"
                                         << "platforms-option";
    QTest::newRow("--platformpluginpath") << ""
                                          << "--platformpluginpath"
                                          << "platforms-option";
}

// File capabilities put a process started by an ordinary user in secure mode:
// a copy of the probe gets cap_net_raw and runs as nobody. A copy without it,
// also as nobody, shows that the folder would be searched otherwise.
void tst_SecureStartup::pluginFolderIsNotSearchedInSecureMode()
{
    QFETCH(QString, variable);
    QFETCH(QString, option);
    QFETCH(QString, folder);

    if (geteuid() != 0)
        QSKIP("needs root to give a binary file capabilities and run it as another user");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString root = scratch.path();
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(root, open));
    for (const char *sub : {"plugins/generic", "platforms-env", "platforms-option"})
        QVERIFY(QDir(root).mkpath(QLatin1String(sub)));
    QVERIFY(QFile::copy(QStringLiteral(TEST_PLUGIN), root + "/plugins/generic/liblynxettestplugin.so"));

    const QString plain = root + "/probe-plain";
    const QString capable = root + "/probe-capable";
    QVERIFY(QFile::copy(QStringLiteral(PROBE), plain));
    QVERIFY(QFile::copy(QStringLiteral(PROBE), capable));
    for (const QString &file : {plain, capable, root + "/plugins/generic/liblynxettestplugin.so"})
        QVERIFY(QFile::setPermissions(file, open));
    const QString setcapFailure = failureOf(QStringLiteral("setcap"), {"cap_net_raw+ep", capable});
    if (!setcapFailure.isEmpty()) {
        const QString why = QStringLiteral("SECURE MODE NOT TESTED: cannot give the probe a file capability (%1)")
                                .arg(setcapFailure);
        // CI runs as root with setcap installed: there this is a broken machine.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(why));
        qWarning("%s", qPrintable(why));
        QSKIP(qPrintable(why));
    }

    const QString chosen = root + QLatin1Char('/') + folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_DEBUG_PLUGINS", "1");
    environment.insert("XDG_RUNTIME_DIR", root);
    // LeakSanitizer cannot trace a process that gained capabilities.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    if (!variable.isEmpty())
        environment.insert(variable, chosen);
    QStringList probeArgs = {"-plugin", "lynxettest:mark"};
    if (!option.isEmpty())
        probeArgs << option << chosen;

    const auto runAsNobody = [&](const QString &probe) {
        return run(QStringLiteral("setpriv"),
                   QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", probe} + probeArgs,
                   environment);
    };

    const QByteArray ordinary = runAsNobody(plain);
    QVERIFY2(ordinary.contains("secure=0"), ordinary.constData());
    QVERIFY2(ordinary.contains(chosen.toLocal8Bit()), ordinary.constData());
    if (folder == QLatin1String("plugins"))
        QVERIFY2(ordinary.contains("lynxet test plugin loaded"), ordinary.constData());

    const QByteArray secure = runAsNobody(capable);
    QVERIFY2(secure.contains("secure=1"), secure.constData());
    QVERIFY2(!secure.contains(chosen.toLocal8Bit()), secure.constData());
    QVERIFY2(!secure.contains("lynxet test plugin loaded"), secure.constData());
}

QTEST_GUILESS_MAIN(tst_SecureStartup)
#include "tst_securestartup.moc"
