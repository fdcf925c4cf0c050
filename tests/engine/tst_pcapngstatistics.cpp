/*
 * Builds pcapng byte streams in either byte order and checks that PcapngStatistics, fed each
 * stream in pieces of 1, 3 and 13 bytes and then whole, reports the receive and drop counts of the
 * latest interface statistics block. Blocks appends whole blocks to one growing stream. block()
 * frames each body with its type and its total length at both ends, and put() writes every field
 * in the chosen byte order. scanned() passes the pieces to scan() one call at a time and only then
 * asks latest(), so a block split across calls must still be counted.
 */
#include "engine/pcapngstatistics.h"

#include <QtTest>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// pcapng blocks in either byte order.
class Blocks
{
public:
    // bigEndian fixes the byte order put() uses for every field of the whole stream.
    explicit Blocks(bool bigEndian) : bigEndian(bigEndian) { }

    Blocks &sectionHeader()
    {
        // Section header body: the byte-order magic, version 1.0, and a section length of all
        // ones, which pcapng reads as not given. The body is 16 bytes, so the block is 28.
        Bytes body;
        put(body, 0x1A2B3C4D, 4);
        put(body, 1, 2);
        put(body, 0, 2);
        put(body, ~uint64_t(0), 8);
        return block(0x0A0D0D0A, body);
    }
    Blocks &interfaceDescription()
    {
        // Interface description body: link type 1, a reserved field, and snap length 65536.
        Bytes body;
        put(body, 1, 2);
        put(body, 0, 2);
        put(body, 65536, 4);
        return block(1, body);
    }
    Blocks &packet(uint32_t capturedLength)
    {
        // Enhanced packet body: interface 0, a zero timestamp, then the captured and original
        // lengths. The data is padded to a multiple of four, so 61 bytes of data take 64.
        Bytes body;
        put(body, 0, 4);
        put(body, 0, 8);
        put(body, capturedLength, 4);
        put(body, capturedLength, 4);
        body.resize(body.size() + ((capturedLength + 3) & ~3u), 0xAB);
        return block(6, body);
    }
    // Options as code, value pairs, each 64 bits.
    Blocks &statistics(const std::vector<std::pair<uint16_t, uint64_t>> &options, bool endOfOptions = true)
    {
        // Interface statistics body: interface 0 and a zero timestamp, then each option as its
        // code, the length 8 and the 8-byte value, all in the stream's byte order.
        Bytes body;
        put(body, 0, 4);
        put(body, 0, 8);
        for (const auto &[code, value] : options) {
            put(body, code, 2);
            put(body, 8, 2);
            put(body, value, 8);
        }
        // Without the closing code-0 option, the options end only where the block does.
        if (endOfOptions)
            put(body, 0, 4);
        return block(5, body);
    }
    Blocks &raw(const Bytes &bytes)
    {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes bytes() const { return stream; }

private:
    Blocks &block(uint32_t type, const Bytes &body)
    {
        // The total length counts the 4-byte type, the 4-byte length and its 4-byte trailing copy
        // around the body, so a 16-byte body gives 28.
        const uint64_t length = 12 + body.size();
        put(stream, type, 4);
        put(stream, length, 4);
        stream.insert(stream.end(), body.begin(), body.end());
        put(stream, length, 4);
        return *this;
    }
    void put(Bytes &to, uint64_t value, int size) const
    {
        // Byte i takes the bits from 8*i upward when little-endian, and the mirrored position when
        // big-endian, so 0x1A2B3C4D is written 4D 3C 2B 1A or 1A 2B 3C 4D.
        for (int i = 0; i < size; ++i)
            to.push_back(uint8_t(value >> (8 * (bigEndian ? size - 1 - i : i))));
    }

    bool bigEndian;
    Bytes stream;
};

// Option codes as the rows use them. The expected totals add interfaceDrop and kernelDrop into
// dropped and leave delivered out.
constexpr uint16_t received = 4;
constexpr uint16_t interfaceDrop = 5;
constexpr uint16_t kernelDrop = 7;
constexpr uint16_t delivered = 8;

PcapngStatistics::Totals scanned(const Bytes &bytes, size_t pieceSize)
{
    PcapngStatistics statistics;
    // The last piece is whatever remains: a 28-byte stream in pieces of 13 goes in as 13, 13 and
    // 2.
    for (size_t at = 0; at < bytes.size(); at += pieceSize)
        statistics.scan(bytes.data() + at, std::min(pieceSize, bytes.size() - at));
    return statistics.latest();
}

} // namespace

class tst_PcapngStatistics : public QObject
{
    Q_OBJECT

private slots:
    void latestBlockCounts_data();
    void latestBlockCounts();
};

void tst_PcapngStatistics::latestBlockCounts_data()
{
    QTest::addColumn<Bytes>("stream");
    QTest::addColumn<bool>("seen");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("dropped");

    // Each of the next four rows is built in both byte orders, so the expected totals must not
    // depend on the order.
    for (const bool big : {false, true}) {
        const QByteArray order = big ? " (big-endian)" : " (little-endian)";
        const auto start = [big] {
            Blocks blocks(big);
            blocks.sectionHeader().interfaceDescription();
            return blocks;
        };
        // There is a packet but no statistics block, so seen stays false and both counts stay
        // zero.
        QTest::newRow("no statistics block" + order) << start().packet(60).bytes() << false << 0ull << 0ull;
        // Dropped is the sum of the two drop options, 2 + 3 = 5. The delivered count, also 5, is
        // not added.
        QTest::newRow("drops of both kinds" + order)
            << start().packet(60).statistics({{received, 10}, {interfaceDrop, 2}, {kernelDrop, 3}, {delivered, 5}})
                   .bytes()
            << true << 10ull << 5ull;
        // The later block's 9 and 7 replace the earlier 4 and 1 instead of adding to them.
        QTest::newRow("the latest block, not a sum" + order)
            << start().statistics({{received, 4}, {kernelDrop, 1}}).packet(61)
                   .statistics({{received, 9}, {kernelDrop, 7}}).packet(62).bytes()
            << true << 9ull << 7ull;
        // 0x100000003 needs the upper half of the 64-bit value, read correctly in either byte
        // order.
        QTest::newRow("counts past 32 bits" + order)
            << start().statistics({{kernelDrop, 0x100000003ull}}).bytes() << true << 0ull << 0x100000003ull;
    }
    // A stream that is not pcapng gives no totals.
    QTest::newRow("a pcap stream is left alone")
        << Bytes{0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0} << false << 0ull
        << 0ull;
    // Options stop at the end of the block: a value cut by it is not read.
    QTest::newRow("without an end of options")
        << Blocks(false).sectionHeader().statistics({{kernelDrop, 4}}, false).bytes() << true << 0ull << 4ull;
    // A section header followed by a hand-built statistics block whose option claims more bytes
    // than the block holds. The expected result is seen, with both counts zero.
    Bytes cutOption = Blocks(false).sectionHeader().bytes();
    const Bytes cut{5, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8, 0, 9, 0, 0, 0, 32, 0, 0, 0};
    cutOption.insert(cutOption.end(), cut.begin(), cut.end());
    QTest::newRow("an option running past the block") << cutOption << true << 0ull << 0ull;
    // A broken length leaves what follows unread rather than misread.
    QTest::newRow("a length not a multiple of four")
        << Blocks(false).sectionHeader().raw({6, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}).statistics({{kernelDrop, 4}})
               .bytes()
        << false << 0ull << 0ull;
    // The section header type with a magic field in neither order, so the statistics block after
    // it is not read.
    QTest::newRow("a wrong byte-order magic")
        << Blocks(false).raw({0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 1, 2, 3, 4}).statistics({{kernelDrop, 4}}).bytes()
        << false << 0ull << 0ull;
}

// Whatever the pieces the stream comes in: a block cut across reads counts
// once it is whole.
void tst_PcapngStatistics::latestBlockCounts()
{
    QFETCH(Bytes, stream);
    QFETCH(bool, seen);
    QFETCH(quint64, received);
    QFETCH(quint64, dropped);
    // Pieces of one byte split every field. The last size takes the stream in one call.
    for (const size_t pieceSize : {size_t(1), size_t(3), size_t(13), stream.size()}) {
        const PcapngStatistics::Totals totals = scanned(stream, pieceSize);
        const QByteArray piece = "pieces of " + QByteArray::number(qulonglong(pieceSize));
        QVERIFY2(totals.seen == seen, piece.constData());
        QVERIFY2(totals.received == received, piece.constData());
        QVERIFY2(totals.dropped == dropped, piece.constData());
    }
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_PcapngStatistics)
#include "tst_pcapngstatistics.moc"
