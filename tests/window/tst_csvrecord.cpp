/*
 * Table-driven check of csvRecord: each row gives fields and the exact line expected, always
 * ending in CR LF. A field is quoted only when it holds a comma, quote, line feed or carriage
 * return, and inner quotes are doubled. Spaces, semicolons and text beyond Latin-1 stay unquoted.
 */
#include "window/csvrecord.h"

#include <QTest>

class tst_CsvRecord : public QObject
{
    Q_OBJECT

private slots:
    void quoting_data();
    void quoting();
};

void tst_CsvRecord::quoting_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain fields") << QStringList{"10:00:00", "TCP", "10.0.0.1", "60"}
                                  << "10:00:00,TCP,10.0.0.1,60\r\n";
    QTest::newRow("one field") << QStringList{"Bytes"} << "Bytes\r\n";
    QTest::newRow("empty fields stay empty") << QStringList{"", "ARP", ""} << ",ARP,\r\n";
    QTest::newRow("comma") << QStringList{"TCP", "80,443,8080"} << "TCP,\"80,443,8080\"\r\n";
    QTest::newRow("quote doubled") << QStringList{"say \"hi\"", "x"} << "\"say \"\"hi\"\"\",x\r\n";
    // A lone quote becomes four: the doubled quote inside a pair of enclosing quotes.
    QTest::newRow("only a quote") << QStringList{"\""} << "\"\"\"\"\r\n";
    QTest::newRow("line feed") << QStringList{"a\nb"} << "\"a\nb\"\r\n";
    QTest::newRow("carriage return") << QStringList{"a\rb", "c"} << "\"a\rb\",c\r\n";
    QTest::newRow("spaces and semicolons are plain") << QStringList{" a ; b "} << " a ; b \r\n";
    QTest::newRow("beyond Latin-1") << QStringList{"hôte-名前", "1"} << "hôte-名前,1\r\n";
}

void tst_CsvRecord::quoting()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, line);
    QCOMPARE(csvRecord(fields), line);
}

// No QApplication is made, since csvRecord needs no widgets.
QTEST_APPLESS_MAIN(tst_CsvRecord)
#include "tst_csvrecord.moc"
