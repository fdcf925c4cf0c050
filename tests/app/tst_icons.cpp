#include <QFile>
#include <QImage>
#include <QTest>

#include <functional>

namespace {

// Colour type and bit depth straight from the PNG header.
struct PngHeader
{
    int bitDepth = -1;
    int colourType = -1;
};

PngHeader readHeader(const QString &path)
{
    QFile file(path);
    PngHeader header;
    if (!file.open(QIODevice::ReadOnly))
        return header;
    const QByteArray bytes = file.read(33);
    if (bytes.size() < 26 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return header;
    header.bitDepth = static_cast<unsigned char>(bytes[24]);
    header.colourType = static_cast<unsigned char>(bytes[25]);
    return header;
}

bool isGrey(QRgb pixel)
{
    return qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel);
}

int pixelsWhere(const QImage &image, const std::function<bool(QRgb)> &test)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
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
    QCOMPARE(header.colourType, 6); // RGBA

    // A shape on a transparent ground, not a filled square.
    QVERIFY(pixelsWhere(image, [](QRgb p) { return qAlpha(p) == 0; }) > 0);
    QVERIFY(pixelsWhere(image, [](QRgb p) { return qAlpha(p) >= 128; }) > 30);
}

void tst_Icons::inactiveCardIsTheActiveOneGreyed()
{
    const QImage active(QStringLiteral(":/qtlynxet/nic_active_16.png"));
    const QImage inactive(QStringLiteral(":/qtlynxet/nic_inactive_16.png"));
    const auto visible = [](QRgb p) { return qAlpha(p) > 0; };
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
    const int green = pixelsWhere(
        image, [](QRgb p) { return qAlpha(p) == 255 && qGreen(p) > qRed(p) + 40 && qGreen(p) > qBlue(p) + 40; });
    QVERIFY2(green * 2 > opaque, qPrintable(QStringLiteral("%1 of %2").arg(green).arg(opaque)));
}

QTEST_GUILESS_MAIN(tst_Icons)
#include "tst_icons.moc"
