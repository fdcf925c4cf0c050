/*
 * Tests the record types that the capture worker hands to the window: NetworkInformation,
 * MacAddress and StatusbarMessage. The tests check their defaults and that copies and assignments
 * carry every field independently of their source. They also check that registerRecordTypes gives
 * the meta types their names and that a queued connection across threads delivers the values
 * intact. fieldsOf flattens a record into "name=value" strings, and these are compared with
 * sampleFields, so a failure names the field that differs.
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
    // The two MACs differ in isLocal as well as text, so a swap between them shows.
    record.destinationMac = {"02-00-00-00-00-01", true};
    record.sourceMac = {"02-00-00-00-00-02", false};
    record.incoming = true;
    record.protocol = "TCP";
    record.destinationIp = "192.168.7.2";
    record.destinationPort = 443;
    record.destinationPortText = "443";
    record.sourceIp = "host.example";
    record.sourcePort = 50123;
    record.sourcePortText = "50123";
    record.icmpType = "Echo Reply";
    record.bytes = 1514;
    // Differs from the default of -1 that the defaults test expects.
    record.timeMs = 1700000000123;
    return record;
}

// Every field as "name=value", in declaration order, so that one comparison
// with a written-out list names the field that differs.
QStringList fieldsOf(const NetworkInformation &record)
{
    const auto text = [](const char *name, const std::string &value) {
        return QLatin1String(name) + QLatin1Char('=') + QString::fromStdString(value);
    };
    // Taking long long prints bools as 0 or 1 and widens ports, bytes and times alike.
    const auto number = [](const char *name, long long value) {
        return QLatin1String(name) + QLatin1Char('=') + QString::number(value);
    };
    return {text("destinationMac", record.destinationMac.text),
            number("destinationMac.isLocal", record.destinationMac.isLocal),
            text("sourceMac", record.sourceMac.text),
            number("sourceMac.isLocal", record.sourceMac.isLocal),
            number("incoming", record.incoming),
            text("protocol", record.protocol),
            text("destinationIp", record.destinationIp),
            number("destinationPort", record.destinationPort),
            text("destinationPortText", record.destinationPortText),
            text("sourceIp", record.sourceIp),
            number("sourcePort", record.sourcePort),
            text("sourcePortText", record.sourcePortText),
            text("icmpType", record.icmpType),
            number("bytes", record.bytes),
            number("timeMs", record.timeMs)};
}

// Must match sampleRecord field for field and fieldsOf in order.
const QStringList sampleFields = {
    "destinationMac=02-00-00-00-00-01", "destinationMac.isLocal=1", "sourceMac=02-00-00-00-00-02",
    "sourceMac.isLocal=0",              "incoming=1",               "protocol=TCP",
    "destinationIp=192.168.7.2",        "destinationPort=443",      "destinationPortText=443",
    "sourceIp=host.example",            "sourcePort=50123",         "sourcePortText=50123",
    "icmpType=Echo Reply",              "bytes=1514",               "timeMs=1700000000123"};

// Emits from its own thread, the way the capture worker does.
class Emitter : public QObject
{
    Q_OBJECT
public:
    // Emits the record, then the message. Both signals take their argument by value, so a queued
    // connection stores copies made through the registered meta types.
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
    // The thread the slot last ran on, or null before any record arrived.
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
    void directionTexts();
    void copyOutlivesItsSource();
    void assignmentCopiesEveryField();
    void metaTypesCarryTheirNames_data();
    void metaTypesCarryTheirNames();
    void queuedConnectionCarriesRecordsAcrossThreads();
};

void tst_Records::initTestCase()
{
    // Must run before the by-name type lookups and the SIGNAL/SLOT connections, which resolve
    // types from their registered names.
    registerRecordTypes();
}

void tst_Records::defaults()
{
    const MacAddress mac;
    QVERIFY(mac.text.empty());
    QVERIFY(!mac.isLocal);

    QCOMPARE(fieldsOf(NetworkInformation{}),
             (QStringList{"destinationMac=", "destinationMac.isLocal=0", "sourceMac=", "sourceMac.isLocal=0",
                          "incoming=0", "protocol=", "destinationIp=", "destinationPort=0", "destinationPortText=",
                          "sourceIp=", "sourcePort=0", "sourcePortText=", "icmpType=", "bytes=0", "timeMs=-1"}));

    const StatusbarMessage message;
    QVERIFY(!message.error);
    QVERIFY(message.statusText.isEmpty());
}

void tst_Records::directionTexts()
{
    QCOMPARE(oneWayText, QStringLiteral("one-way"));
    QCOMPARE(twoWayText, QStringLiteral("two-way"));
}

void tst_Records::copyOutlivesItsSource()
{
    auto source = std::make_unique<NetworkInformation>(sampleRecord());
    const NetworkInformation copy(*source);
    // A 4096-character text forces a new buffer, and the reset then frees the source. The copy's
    // fields still match only if they hold their own text.
    source->protocol.assign(4096, 'x'); // the buffer moves, and then it goes away
    source.reset();
    QCOMPARE(fieldsOf(copy), sampleFields);

    auto message = std::make_unique<StatusbarMessage>(StatusbarMessage{true, QStringLiteral("Capture failed")});
    const StatusbarMessage messageCopy(*message);
    // QString detaches on write, so this change must not reach the copy.
    message->statusText[0] = QLatin1Char('X');
    message.reset();
    QVERIFY(messageCopy.error);
    QCOMPARE(messageCopy.statusText, QStringLiteral("Capture failed"));
}

void tst_Records::assignmentCopiesEveryField()
{
    NetworkInformation target;
    target.protocol = "ICMP";
    target.icmpType = "Time Exceeded";
    // The target's earlier protocol and icmpType must be replaced, not kept.
    target = sampleRecord();
    QCOMPARE(fieldsOf(target), sampleFields);

    MacAddress mac = {"AA-BB-CC-DD-EE-FF", true};
    target.sourceMac = mac;
    // Clearing the source afterwards shows the member was copied, not referenced.
    mac.text.clear();
    QCOMPARE(target.sourceMac.text, std::string("AA-BB-CC-DD-EE-FF"));
    QVERIFY(target.sourceMac.isLocal);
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
    // The row's tag is also the name the type must be registered under.
    const QByteArray name = QTest::currentDataTag();
    const QMetaType byName = QMetaType::fromName(name);
    QVERIFY(byName.isValid());
    QCOMPARE(byName.id(), type.id());
    QCOMPARE(QByteArray(type.name()), name);

    // The toolkit's own copy and destroy, as a queued event uses them.
    const NetworkInformation record = sampleRecord();
    const StatusbarMessage message{true, QStringLiteral("text")};
    const void *original = name == "NetworkInformation" ? static_cast<const void *>(&record) : &message;
    // create with an argument copy-constructs through the meta type, the way a queued event stores
    // an argument. destroy below frees it.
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
    // Moved before the thread starts, so the invocation below runs on that thread.
    emitter.moveToThread(&thread);
    Receiver receiver;
    // Connected by signature text: that is what needs the registered names.
    QVERIFY(connect(&emitter, SIGNAL(sendPacketDetails(NetworkInformation)), &receiver,
                    SLOT(addItemToModel(NetworkInformation)), Qt::QueuedConnection));
    QVERIFY(connect(&emitter, SIGNAL(sendStatusbarMessage(StatusbarMessage)), &receiver,
                    SLOT(updateStatusbar(StatusbarMessage)), Qt::QueuedConnection));
    thread.start();

    // A blocking queued invocation returns only after the lambda ran on the thread. The record is
    // gone by then, so the receiver can see only the queued copies.
    QMetaObject::invokeMethod(
        &emitter,
        [&emitter] {
            // Built on the worker's stack and gone before the receiver runs.
            auto record = std::make_unique<NetworkInformation>(sampleRecord());
            emitter.emitBoth(*record, StatusbarMessage{true, QStringLiteral("Could not open eth0")});
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(5000));

    // The receiver lives on this thread, so its slots run only as QTRY spins this thread's event
    // loop.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.records.size(), size_t(1), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.messages.size(), size_t(1), 5000);
    QCOMPARE(receiver.seenOn, QThread::currentThread());
    QCOMPARE(fieldsOf(receiver.records.front()), sampleFields);
    QVERIFY(receiver.messages.front().error);
    QCOMPARE(receiver.messages.front().statusText, QStringLiteral("Could not open eth0"));
}

// QTEST_GUILESS_MAIN gives an event loop without any window.
QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
