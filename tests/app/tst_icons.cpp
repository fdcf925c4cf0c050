/*
 * Checks the icons built into the program and what its install step leaves on disk. The image
 * tests load PNGs from the Qt resource prefix :/qtlynxet/, read bit depth and colour type straight
 * from the PNG header bytes through readHeader, and count pixels with pixelsWhere and a predicate
 * per pixel. The install tests run install(), which calls `cmake --install` on the build into a
 * temporary prefix, and then inspect the installed files, the structure of the scalable SVG and,
 * through getcap, the file capabilities of the capture helper. The test that needs root skips
 * itself for any other user.
 */
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <functional>

#include <unistd.h>

namespace {

// Colour type and bit depth straight from the PNG header.
struct PngHeader
{
    // Both fields stay -1 when the file cannot be opened or is not a PNG with IHDR as its first
    // chunk.
    int bitDepth = -1;
    int colourType = -1;
};

PngHeader readHeader(const QString &path)
{
    QFile file(path);
    PngHeader header;
    if (!file.open(QIODevice::ReadOnly))
        return header;
    // 33 bytes cover the 8-byte signature, the chunk length and type (8), the 13 IHDR data bytes
    // and the CRC (4). The fields read lie at offsets 16 to 23 for width and height, 24 for bit
    // depth and 25 for colour type, so 26 bytes are enough.
    const QByteArray bytes = file.read(33);
    if (bytes.size() < 26 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return header;
    header.bitDepth = static_cast<unsigned char>(bytes[24]);
    header.colourType = static_cast<unsigned char>(bytes[25]);
    return header;
}

bool isGrey(QRgb pixel)
{
    // Alpha is ignored, so a fully transparent coloured pixel still counts as not grey.
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
}

// Visits every pixel once as ARGB and returns how many pass the test.
int pixelsWhere(const QImage &image, const std::function<bool(QRgb)> &test)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

struct Installation
{
    // Stays -1 when cmake does not finish within 120 s or does not exit normally. The output is
    // kept either way.
    int exitCode = -1;
    QString output;
};

// Installs the build into prefix, as `cmake --install` does for a user.
Installation install(const QString &prefix, const QString &destDir = QString())
{
    QProcess cmake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited DESTDIR is dropped so that only the staged test stages. cmake --install puts
    // DESTDIR in front of every install path.
    environment.remove(QStringLiteral("DESTDIR"));
    if (!destDir.isEmpty())
        environment.insert(QStringLiteral("DESTDIR"), destDir);
    cmake.setProcessEnvironment(environment);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(BUILD_DIR), QStringLiteral("--prefix"), prefix});
    Installation result;
    if (cmake.waitForFinished(120000) && cmake.exitStatus() == QProcess::NormalExit)
        result.exitCode = cmake.exitCode();
    result.output = QString::fromLocal8Bit(cmake.readAll());
    return result;
}

QString capabilitiesOf(const QString &file)
{
    QProcess getcap;
    getcap.start(QStringLiteral("getcap"), {file});
    getcap.waitForFinished(10000);
    // getcap prints "file caps" only for a file that has capabilities, so no capabilities, or no
    // getcap at all, gives an empty string.
    return QString::fromLocal8Bit(getcap.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_Icons : public QObject
{
    Q_OBJECT

private slots:
    void loadsAsRgba16_data();
    void loadsAsRgba16();
    void inactiveCardIsTheActiveOneGreyed();
    void arrowsAreGreen_data();
    void arrowsAreGreen();
    void applicationIconAtEverySize_data();
    void applicationIconAtEverySize();
    void installPutsIconsWhereTheDesktopLooks();
    void installAsRootGrantsTheHelperTheCaptureRights();
    void stagedInstallLeavesTheRightsToThePackager();
};

void tst_Icons::loadsAsRgba16_data()
{
    QTest::addColumn<QString>("path");
    for (const char *name : {"arrow_outgoing_16.png", "arrows_bidirectional_16.png", "arrow_incoming_16.png",
                             "nic_active_16.png", "nic_inactive_16.png"})
        QTest::newRow(name) << QStringLiteral(":/qtlynxet/") + QLatin1String(name);
}

void tst_Icons::loadsAsRgba16()
{
    QFETCH(QString, path);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(16, 16));
    QVERIFY(image.hasAlphaChannel());

    const PngHeader header = readHeader(path);
    QCOMPARE(header.bitDepth, 8);
    // Colour type 6 is truecolour with alpha; with bit depth 8 that means 8 bits per channel,
    // RGBA.
    QCOMPARE(header.colourType, 6); // RGBA

    // A shape on a transparent ground, not a filled square.
    QVERIFY(pixelsWhere(image, [](QRgb p) { return qAlpha(p) == 0; }) > 0);
    // More than 30 of the 256 pixels must be at least half opaque.
    QVERIFY(pixelsWhere(image, [](QRgb p) { return qAlpha(p) >= 128; }) > 30);
}

void tst_Icons::inactiveCardIsTheActiveOneGreyed()
{
    const QImage active(QStringLiteral(":/qtlynxet/nic_active_16.png"));
    const QImage inactive(QStringLiteral(":/qtlynxet/nic_inactive_16.png"));
    const auto visible = [](QRgb p) { return qAlpha(p) > 0; };
    // Both cards have the same number of visible pixels. The inactive one has no coloured visible
    // pixel, and the active one has more than 20.
    QCOMPARE(pixelsWhere(inactive, visible), pixelsWhere(active, visible));
    QCOMPARE(pixelsWhere(inactive, [](QRgb p) { return qAlpha(p) > 0 && !isGrey(p); }), 0);
    QVERIFY(pixelsWhere(active, [](QRgb p) { return qAlpha(p) > 0 && !isGrey(p); }) > 20);
}

void tst_Icons::arrowsAreGreen_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("outgoing") << ":/qtlynxet/arrow_outgoing_16.png";
    QTest::newRow("two-way") << ":/qtlynxet/arrows_bidirectional_16.png";
}

void tst_Icons::arrowsAreGreen()
{
    QFETCH(QString, path);
    const QImage image(path);
    const int opaque = pixelsWhere(image, [](QRgb p) { return qAlpha(p) == 255; });
    // A pixel counts as green when green exceeds red and blue by more than 40 each. For example,
    // (40, 200, 60) passes, since 200 > 80 and 200 > 100. More than half of the opaque pixels must
    // pass.
    const int green = pixelsWhere(
        image, [](QRgb p) { return qAlpha(p) == 255 && qGreen(p) > qRed(p) + 40 && qGreen(p) > qBlue(p) + 40; });
    QVERIFY2(green * 2 > opaque, qPrintable(QStringLiteral("%1 of %2").arg(green).arg(opaque)));
}

void tst_Icons::applicationIconAtEverySize_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 32, 48, 64, 128})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

void tst_Icons::applicationIconAtEverySize()
{
    QFETCH(int, size);
    const QString path = QStringLiteral(":/qtlynxet/lynxet_%1.png").arg(size);
    const QImage image(path);
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(readHeader(path).colourType, 6);
    // Rounded corners on a transparent ground, a filled tile inside.
    QVERIFY(qAlpha(image.pixel(0, 0)) < 128);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

void tst_Icons::installPutsIconsWhereTheDesktopLooks()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const Installation done = install(prefix.path());
    QVERIFY2(done.exitCode == 0, qPrintable(done.output));

    QVERIFY(QFile::exists(prefix.filePath("bin/lynxet")));
    QVERIFY(QFile::exists(prefix.filePath("share/applications/lynxet.desktop")));
    for (int size : {16, 32, 48, 64, 128}) {
        const QImage icon(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/lynxet.png").arg(size)));
        QCOMPARE(icon.size(), QSize(size, size));
    }
    QFile svg(prefix.filePath("share/icons/hicolor/scalable/apps/lynxet.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name().toString(), "svg");
    QCOMPARE(xml.attributes().value("viewBox").toString(), "0 0 16 16");
    int shapes = 0;
    // skipCurrentElement skips each child's whole subtree, so the loop counts only the direct
    // children of svg and stops at svg's end tag.
    while (xml.readNextStartElement()) {
        ++shapes;
        xml.skipCurrentElement();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(shapes, 4); // the tile, its face and two arrows
}

void tst_Icons::installAsRootGrantsTheHelperTheCaptureRights()
{
    if (geteuid() != 0)
        QSKIP("Granting capabilities needs root (CI runs as root)");
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const Installation done = install(prefix.path());
    QVERIFY2(done.exitCode == 0, qPrintable(done.output));
    const QString helper = prefix.filePath("lib/lynxet/lynxet-capture");
    QVERIFY2(done.output.contains("Capture rights granted: setcap cap_net_raw,cap_net_admin=ep " + helper),
             qPrintable(done.output));
    // getcap lists the capabilities in its own order, cap_net_admin before cap_net_raw, whatever
    // order setcap was given.
    QCOMPARE(capabilitiesOf(helper), helper + " cap_net_admin,cap_net_raw=ep");
    // The main program must get no capabilities; only the helper does.
    QCOMPARE(capabilitiesOf(prefix.filePath("bin/lynxet")), QString());
}

void tst_Icons::stagedInstallLeavesTheRightsToThePackager()
{
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    // With DESTDIR set, the files land under stage/usr/local. The printed advice names the final
    // /usr/local path, and the staged helper carries no capabilities.
    const Installation done = install(QStringLiteral("/usr/local"), stage.path());
    QVERIFY2(done.exitCode == 0, qPrintable(done.output));
    QVERIFY2(done.output.contains("To capture, grant the installed helper its rights once: "
                                  "sudo setcap cap_net_raw,cap_net_admin=ep "
                                  "/usr/local/lib/lynxet/lynxet-capture"),
             qPrintable(done.output));
    QCOMPARE(capabilitiesOf(stage.filePath("usr/local/lib/lynxet/lynxet-capture")), QString());
}

QTEST_GUILESS_MAIN(tst_Icons)
#include "tst_icons.moc"
