/*
 * Tests the text helpers behind the display. They cover service names read from services-file
 * text, IP protocol names by number, and address blocks in CIDR form. They also cover the search
 * query that matches a row by text or by block, and SI formatting of byte counts and bit rates.
 * Each check is a data-driven pair: the _data slot lists inputs with expected results, and the
 * matching slot fetches and compares them. Addresses become raw bytes through inet_pton, with the
 * family chosen by whether the text holds a colon.
 */
#include "display/addressblock.h"
#include "display/protocolnames.h"
#include "display/searchquery.h"
#include "display/servicenames.h"
#include "display/units.h"

#include <QtTest>

#include <arpa/inet.h>

class tst_DisplayText : public QObject
{
    Q_OBJECT

private slots:
    void serviceNames_data();
    void serviceNames();
    void systemServicesNameWellKnownPorts();
    void missingServicesFileNamesNothing();
    void protocolNames_data();
    void protocolNames();
    void addressBlocks_data();
    void addressBlocks();
    void malformedBlocksAreRefused_data();
    void malformedBlocksAreRefused();
    void searchQueries_data();
    void searchQueries();
    void siBytes_data();
    void siBytes();
    void siBitRates_data();
    void siBitRates();
};

namespace {

// In /etc/services' own syntax, with what real files hold: aliases,
// comments, blank lines, other protocols, a port named twice.
const char servicesText[] = "# Network services\n"
                            "\n"
                            "domain\t\t53/tcp\t\t\t\t# Domain Name Server\n"
                            "domain\t\t53/udp\n"
                            "http\t\t80/tcp\t\twww\t\t# WorldWideWeb HTTP\n"
                            "www-alt\t\t80/tcp\n"
                            "bootps\t\t67/udp\n"
                            "sctp-only\t9/sctp\n"
                            "toolarge\t70000/tcp\n"
                            "negative\t-1/tcp\n"
                            "noport\t\t/tcp\n"
                            "  # indented comment\n"
                            "ntp 123/udp\n";

} // namespace

void tst_DisplayText::serviceNames_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    QTest::newRow("tcp") << 6 << 53 << "domain";
    QTest::newRow("udp") << 17 << 53 << "domain";
    // Port 80/tcp is named http first, with www as its alias and www-alt on a later line; the
    // first name must win.
    QTest::newRow("first entry, not the alias or a later line") << 6 << 80 << "http";
    // Protocols 6 and 17 select tcp and udp entries; 67 is listed only for udp, so a tcp lookup
    // finds nothing.
    QTest::newRow("registered for udp only") << 6 << 67 << QString();
    QTest::newRow("other protocol's entry") << 132 << 9 << QString();
    // 70000 is 4464 as a uint16_t, so the 70000/tcp line must be skipped rather than wrapped onto
    // port 4464.
    QTest::newRow("out of range entry ignored") << 6 << 70000 % 65536 << QString();
    // The ntp line separates its fields with a space rather than tabs.
    QTest::newRow("spaces as separators") << 17 << 123 << "ntp";
    QTest::newRow("unregistered") << 6 << 4242 << QString();
}

void tst_DisplayText::serviceNames()
{
    QFETCH(int, protocol);
    QFETCH(int, port);
    QFETCH(QString, name);
    // fromText parses services-format text held in memory, so these rows need no file on disk.
    const ServiceNames services = ServiceNames::fromText(servicesText);
    const char* found = services.name(uint16_t(protocol), uint16_t(port));
    // A null name means no entry and compares as an empty QString.
    QCOMPARE(found ? QString::fromLatin1(found) : QString(), name);
}

void tst_DisplayText::systemServicesNameWellKnownPorts()
{
    // The system file's contents depend on the machine, so the test is skipped where it is
    // missing.
    if (!QFile::exists("/etc/services"))
        QSKIP("no /etc/services (Debian's netbase) on this machine");
    const ServiceNames services = ServiceNames::fromFile();
    QCOMPARE(QString::fromLatin1(services.name(17, 53)), QString("domain"));
    QCOMPARE(QString::fromLatin1(services.name(6, 22)), QString("ssh"));
    QCOMPARE(QString::fromLatin1(services.name(6, 443)), QString("https"));
}

void tst_DisplayText::missingServicesFileNamesNothing()
{
    // A file that cannot be opened gives an empty table rather than a failure, and lookups return
    // null.
    const ServiceNames services = ServiceNames::fromFile("/nonexistent/services");
    QVERIFY(services.empty());
    QCOMPARE(services.name(6, 80), nullptr);
}

void tst_DisplayText::protocolNames_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");

    // Rows cover both ends of the table, gaps between known numbers, and 256, which lies past the
    // one-byte IP protocol range.
    QTest::newRow("lowest") << 0 << "HOPOPT";
    QTest::newRow("GRE") << 47 << "GRE";
    QTest::newRow("ESP") << 50 << "ESP";
    QTest::newRow("SCTP") << 132 << "SCTP";
    QTest::newRow("highest") << 143 << "Ethernet";
    QTest::newRow("unassigned") << 200 << QString();
    QTest::newRow("between known") << 7 << QString();
    QTest::newRow("ARP is no IP protocol") << 256 << QString();
}

void tst_DisplayText::protocolNames()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    const char* found = ipProtocolName(uint16_t(number));
    QCOMPARE(found ? QString::fromLatin1(found) : QString(), name);
}

void tst_DisplayText::addressBlocks_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("inside");

    QTest::newRow("v4 /8 inside") << "10.0.0.0/8" << "10.255.3.4" << true;
    QTest::newRow("v4 /8 outside") << "10.0.0.0/8" << "11.0.0.1" << false;
    QTest::newRow("v4 prefix not on a byte") << "192.168.4.0/22" << "192.168.7.255" << true;
    QTest::newRow("v4 just past a /22") << "192.168.4.0/22" << "192.168.8.0" << false;
    QTest::newRow("host bits set in the block") << "172.16.5.9/12" << "172.31.0.1" << true;
    QTest::newRow("v4 /32") << "8.8.8.8/32" << "8.8.8.8" << true;
    QTest::newRow("v4 /32 other") << "8.8.8.8/32" << "8.8.8.9" << false;
    QTest::newRow("v4 /0 holds every v4") << "0.0.0.0/0" << "203.0.113.7" << true;
    // A block never holds an address of the other family, not even /0.
    QTest::newRow("v4 block, v6 address") << "0.0.0.0/0" << "::1" << false;
    QTest::newRow("v6 link-local") << "fe80::/10" << "fe80::1" << true;
    // A /10 keeps the top two bits of the second byte, so fe80::/10 runs from fe80 to febf and
    // fec0 falls outside.
    QTest::newRow("v6 /10 edge") << "fe80::/10" << "febf:ffff::1" << true;
    QTest::newRow("v6 outside /10") << "fe80::/10" << "fec0::1" << false;
    // Hex digits in the block may be upper case.
    QTest::newRow("v6 mixed case") << "2001:DB8::/32" << "2001:db8:1::5" << true;
    QTest::newRow("v6 /128") << "::1/128" << "::1" << true;
    QTest::newRow("v6 block, v4 address") << "::/0" << "10.0.0.1" << false;
}

void tst_DisplayText::addressBlocks()
{
    QFETCH(QString, block);
    QFETCH(QString, address);
    QFETCH(bool, inside);
    const std::optional<AddressBlock> parsed = AddressBlock::parse(block.toStdString());
    QVERIFY(parsed);
    const bool ipv6 = address.contains(':');
    // Sixteen zeroed bytes fit either family; a v4 address fills only the first four.
    uint8_t bytes[16] = {};
    // inet_pton returns 1 only for a valid address, so a mistyped row fails here instead of
    // testing garbage.
    QCOMPARE(inet_pton(ipv6 ? AF_INET6 : AF_INET, address.toLatin1().constData(), bytes), 1);
    QCOMPARE(parsed->contains(ipv6, bytes), inside);
}

void tst_DisplayText::malformedBlocksAreRefused_data()
{
    QTest::addColumn<QString>("text");

    // A block must be a full address, one slash and a decimal prefix no longer than 32 for v4 or
    // 128 for v6; anything else must parse to nothing.
    QTest::newRow("no prefix") << "10.0.0.0";
    QTest::newRow("empty prefix") << "10.0.0.0/";
    QTest::newRow("v4 prefix too long") << "10.0.0.0/33";
    QTest::newRow("v6 prefix too long") << "fe80::/129";
    QTest::newRow("prefix not a number") << "10.0.0.0/x8";
    QTest::newRow("negative prefix") << "10.0.0.0/-1";
    QTest::newRow("not an address") << "example.com/8";
    QTest::newRow("short v4") << "10.0/8";
    QTest::newRow("two slashes") << "10.0.0.0/8/8";
    QTest::newRow("only a slash") << "/";
}

void tst_DisplayText::malformedBlocksAreRefused()
{
    QFETCH(QString, text);
    QVERIFY(!AddressBlock::parse(text.toStdString()));
}

void tst_DisplayText::searchQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");    // a text the row shows
    QTest::addColumn<QString>("address"); // an address of the row
    QTest::addColumn<bool>("matches");

    // An empty or all-blank query matches every row; the test checks isEmpty first, as a caller
    // would.
    QTest::newRow("empty matches all") << "" << "anything" << "10.0.0.1" << true;
    QTest::newRow("only blanks match all") << "  " << "" << "10.0.0.1" << true;
    QTest::newRow("part of an address") << "10.0.0" << "10.0.0.17" << "10.0.0.17" << true;
    // Text matching ignores case on both sides and looks for a substring anywhere in the row's
    // text.
    QTest::newRow("host name, other case") << "ExAmple" << "www.example.com" << "10.0.0.1" << true;
    QTest::newRow("upper case in the text") << "domain" << "53 (DOMAIN)" << "10.0.0.1" << true;
    QTest::newRow("service name") << "domain" << "53 (domain)" << "10.0.0.1" << true;
    QTest::newRow("port") << "443" << "443,8443" << "10.0.0.1" << true;
    QTest::newRow("blanks around are ignored") << " firefox " << "firefox-bin" << "10.0.0.1" << true;
    QTest::newRow("no match") << "ssh" << "www.example.com" << "10.0.0.1" << false;
    // Non-ASCII text passes through std::string as UTF-8 bytes and must still match as a
    // substring.
    QTest::newRow("non-ASCII name") << "bücher" << "www.bücher.de" << "10.0.0.1" << true;
    // A query that parses as a block matches by address; the row text here is empty.
    QTest::newRow("v4 block inside") << "10.0.0.0/8" << "" << "10.9.8.7" << true;
    QTest::newRow("v4 block outside") << "10.0.0.0/8" << "" << "192.168.1.1" << false;
    // Once the query is a block it is not searched as text, so identical text in the row does not
    // match.
    QTest::newRow("block is not searched as text") << "10.0.0.0/8" << "10.0.0.0/8" << "192.168.1.1" << false;
    QTest::newRow("v6 block") << "FE80::/10" << "" << "fe80::abcd" << true;
    QTest::newRow("v6 block, v4 address") << "fe80::/10" << "" << "10.0.0.1" << false;
    // A slash alone does not make a block: a query that fails to parse stays text.
    QTest::newRow("text with a slash is text") << "a/b" << "path a/b" << "10.0.0.1" << true;
}

void tst_DisplayText::searchQueries()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(bool, matches);
    const SearchQuery search(query.toStdString());
    const bool ipv6 = address.contains(':');
    uint8_t bytes[16] = {};
    QCOMPARE(inet_pton(ipv6 ? AF_INET6 : AF_INET, address.toLatin1().constData(), bytes), 1);
    // A row matches on an empty query, its address or its text, any one being enough.
    const bool found = search.isEmpty() || search.matchesAddress(ipv6, bytes) || search.matchesText(text.toStdString());
    QCOMPARE(found, matches);
}

void tst_DisplayText::siBytes_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("no bytes") << 0ULL << "0 B";
    QTest::newRow("bytes") << 476ULL << "476 B";
    QTest::newRow("last without a prefix") << 999ULL << "999 B";
    // Prefixes step by 1000 and the number keeps three significant digits: 1500 gives 1.50 kB,
    // 37717 gives 37.7 kB.
    QTest::newRow("kB two decimals") << 1500ULL << "1.50 kB";
    QTest::newRow("kB one decimal") << 37717ULL << "37.7 kB";
    // 9996 is 9.996 kB, which at three significant digits rounds to 10.0, dropping to one decimal.
    QTest::newRow("rounding to 10 keeps three digits") << 9996ULL << "10.0 kB";
    // 999600 is 999.6 kB; rounding gives 1000, so the value moves up to 1.00 MB.
    QTest::newRow("rounds up into the next prefix") << 999600ULL << "1.00 MB";
    QTest::newRow("MB") << 36833000ULL << "36.8 MB";
    QTest::newRow("GB") << 1234567890ULL << "1.23 GB";
    // The largest 64-bit count, about 1.84e19, must give 18.4 EB without overflow.
    QTest::newRow("largest count") << 18446744073709551615ULL << "18.4 EB";
}

void tst_DisplayText::siBytes()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, text);
    // The leading :: reaches the free function, which the slot of the same name would otherwise
    // hide.
    QCOMPARE(QString::fromStdString(::siBytes(bytes)), text);
}

void tst_DisplayText::siBitRates_data()
{
    QTest::addColumn<double>("bitsPerSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << 0.0 << "0 bit/s";
    QTest::newRow("bit/s") << 812.0 << "812 bit/s";
    QTest::newRow("kbit/s") << 12345.0 << "12.3 kbit/s";
    // Bit rates keep the same three significant digits: 9.9e9 gives 9.90 Gbit/s.
    QTest::newRow("Gbit/s") << 9.9e9 << "9.90 Gbit/s";
    // Negative and NaN rates both print as zero.
    QTest::newRow("negative shows none") << -5.0 << "0 bit/s";
    QTest::newRow("not a number shows none") << std::nan("") << "0 bit/s";
}

void tst_DisplayText::siBitRates()
{
    QFETCH(double, bitsPerSecond);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(siBitRate(bitsPerSecond)), text);
}

QTEST_GUILESS_MAIN(tst_DisplayText)
#include "tst_displaytext.moc"
