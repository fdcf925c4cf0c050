/*
 * Checks the two record types carried between threads, NetworkInformation and StatusbarMessage.
 * Defaults, copies and assignment are compared field by field through fieldsOf against a
 * written-out list; the meta types set up by registerRecordTypes are looked up by name and used to
 * copy and destroy a value; and queued connections made by signature text carry both types from an
 * Emitter on a worker QThread to a Receiver on the test's thread. initTestCase registers the types
 * before any test, since the name lookups and text connections depend on that.
 */
#include "records/records.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Every field differs from its default, so a copy that misses one shows.
NetworkInformation sampleRecord()
{
    NetworkInformation record;
    record.timeUs = 1700000000123456;
    record.bytes = 1514;
    // Only the source is IPv6; the destination keeps the default family with IPv4 bytes, so a copy
    // that mixes up the two addresses shows.
    record.source.family = AddressFamily::Ipv6;
    record.source.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    record.destination.bytes = {192, 168, 7, 2};
    record.protocol = protocolTcp;
    record.sourcePort = 50123;
    record.destinationPort = 443;
    record.icmpType = 3;
    record.incoming = true;
    return record;
}

QString addressField(const IpAddress &address)
{
    QStringList bytes;
    for (uint8_t byte : address.bytes)
        bytes << QString::number(byte);
    // E.g. the destination reads "0/192.168.7.2.0...": family number, a slash, then all 16 bytes
    // dotted.
    return QString::number(int(address.family)) + QLatin1Char('/') + bytes.join(u'.');
}

// Every field as "name=value", in declaration order, so that one comparison
// with a written-out list names the field that differs.
QStringList fieldsOf(const NetworkInformation &record)
{
    const auto number = [](const char *name, long long value) {
        return QLatin1String(name) + QLatin1Char('=') + QString::number(value);
    };
    return {number("timeUs", record.timeUs),
            number("bytes", static_cast<long long>(record.bytes)),
            QLatin1String("source=") + addressField(record.source),
            QLatin1String("destination=") + addressField(record.destination),
            number("protocol", record.protocol),
            number("sourcePort", record.sourcePort),
            number("destinationPort", record.destinationPort),
            number("icmpType", record.icmpType),
            number("incoming", record.incoming)};
}

// 0x20, 0x01, 0x0d, 0xb8 from sampleRecord read 32, 1, 13, 184 in decimal.
const QStringList sampleFields = {"timeUs=1700000000123456",
                                  "bytes=1514",
                                  "source=1/32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.1",
                                  "destination=0/192.168.7.2.0.0.0.0.0.0.0.0.0.0.0.0",
                                  "protocol=6",
                                  "sourcePort=50123",
                                  "destinationPort=443",
                                  "icmpType=3",
                                  "incoming=1"};

// Emits from its own thread, the way the capture worker does.
class Emitter : public QObject
{
    Q_OBJECT
public:
    void emitBoth(const NetworkInformation &record, const StatusbarMessage &message)
    {
        emit sendPacketDetails(record);
        emit sendStatusbarMessage(message);
    }
signals:
    void sendPacketDetails(NetworkInformation record);
    void sendStatusbarMessage(StatusbarMessage message);
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    std::vector<NetworkInformation> records;
    std::vector<StatusbarMessage> messages;
    // The thread the record slot last ran on.
    QThread *seenOn = nullptr;
public slots:
    void addItemToModel(NetworkInformation record)
    {
        seenOn = QThread::currentThread();
        records.push_back(record);
    }
    void updateStatusbar(StatusbarMessage message) { messages.push_back(message); }
};

} // namespace

class tst_Records : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults();
    void copyOutlivesItsSource();
    void assignmentCopiesEveryField();
    void metaTypesCarryTheirNames_data();
    void metaTypesCarryTheirNames();
    void queuedConnectionCarriesRecordsAcrossThreads();
};

void tst_Records::initTestCase()
{
    // Registration before any test uses QMetaType::fromName or a signature connection.
    registerRecordTypes();
}

void tst_Records::defaults()
{
    QCOMPARE(fieldsOf(NetworkInformation{}),
             (QStringList{"timeUs=0", "bytes=0", "source=0/0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0",
                          "destination=0/0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "protocol=0", "sourcePort=0",
                          "destinationPort=0", "icmpType=0", "incoming=0"}));

    const StatusbarMessage message;
    QVERIFY(!message.error);
    QVERIFY(message.statusText.isEmpty());
}

void tst_Records::copyOutlivesItsSource()
{
    auto source = std::make_unique<NetworkInformation>(sampleRecord());
    const NetworkInformation copy(*source);
    *source = NetworkInformation();
    // The copy must stand alone once its source is cleared and freed.
    source.reset();
    QCOMPARE(fieldsOf(copy), sampleFields);

    auto message = std::make_unique<StatusbarMessage>(StatusbarMessage{true, QStringLiteral("Capture failed")});
    const StatusbarMessage messageCopy(*message);
    // QString shares its data between copies; writing into the source's text must detach it rather
    // than change the copy.
    message->statusText[0] = QLatin1Char('X');
    message.reset();
    QVERIFY(messageCopy.error);
    QCOMPARE(messageCopy.statusText, QStringLiteral("Capture failed"));
}

void tst_Records::assignmentCopiesEveryField()
{
    NetworkInformation target;
    target.protocol = protocolIcmp;
    // Non-default fields in the target before assignment, so any the assignment leaves over would
    // show.
    target.icmpType = 11;
    target = sampleRecord();
    QCOMPARE(fieldsOf(target), sampleFields);
}

void tst_Records::metaTypesCarryTheirNames_data()
{
    QTest::addColumn<QMetaType>("type");
    QTest::newRow("NetworkInformation") << QMetaType::fromType<NetworkInformation>();
    QTest::newRow("StatusbarMessage") << QMetaType::fromType<StatusbarMessage>();
}

void tst_Records::metaTypesCarryTheirNames()
{
    QFETCH(QMetaType, type);
    // Each row's tag is the type's registered name.
    const QByteArray name = QTest::currentDataTag();
    const QMetaType byName = QMetaType::fromName(name);
    QVERIFY(byName.isValid());
    QCOMPARE(byName.id(), type.id());
    QCOMPARE(QByteArray(type.name()), name);

    // The toolkit's own copy and destroy, as a queued event uses them.
    const NetworkInformation record = sampleRecord();
    const StatusbarMessage message{true, QStringLiteral("text")};
    const void *original = name == "NetworkInformation" ? static_cast<const void *>(&record) : &message;
    // create with a value copies that value into a new object, which destroy frees below.
    void *copy = type.create(original);
    QVERIFY(copy);
    if (name == "NetworkInformation")
        QCOMPARE(fieldsOf(*static_cast<NetworkInformation *>(copy)), sampleFields);
    else
        QCOMPARE(static_cast<StatusbarMessage *>(copy)->statusText, message.statusText);
    type.destroy(copy);
}

void tst_Records::queuedConnectionCarriesRecordsAcrossThreads()
{
    QThread thread;
    Emitter emitter;
    // The emitter's signals fire on the worker thread; the receiver stays on the test's thread.
    emitter.moveToThread(&thread);
    Receiver receiver;
    // Connected by signature text: that is what needs the registered names.
    QVERIFY(connect(&emitter, SIGNAL(sendPacketDetails(NetworkInformation)), &receiver,
                    SLOT(addItemToModel(NetworkInformation)), Qt::QueuedConnection));
    QVERIFY(connect(&emitter, SIGNAL(sendStatusbarMessage(StatusbarMessage)), &receiver,
                    SLOT(updateStatusbar(StatusbarMessage)), Qt::QueuedConnection));
    thread.start();

    // BlockingQueuedConnection returns only after the lambda has run on the worker thread.
    QMetaObject::invokeMethod(
        &emitter,
        [&emitter] {
            // Built on the worker's stack and gone before the receiver runs.
            auto record = std::make_unique<NetworkInformation>(sampleRecord());
            emitter.emitBoth(*record, StatusbarMessage{true, QStringLiteral("Could not open eth0")});
        },
        Qt::BlockingQueuedConnection);
    // The worker ends before delivery; both calls wait in the test thread's event queue, which the
    // QTRY macros below run.
    thread.quit();
    QVERIFY(thread.wait(5000));

    QTRY_COMPARE_WITH_TIMEOUT(receiver.records.size(), size_t(1), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.messages.size(), size_t(1), 5000);
    QCOMPARE(receiver.seenOn, QThread::currentThread());
    QCOMPARE(fieldsOf(receiver.records.front()), sampleFields);
    QVERIFY(receiver.messages.front().error);
    QCOMPARE(receiver.messages.front().statusText, QStringLiteral("Could not open eth0"));
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
