/*
 * Drives the network adapter selection dialog through Qt Test, checking its form, table contents,
 * link-state icons, preselection, mouse and keyboard choice, cancelling and focus handling. Each
 * test except the last builds a NicSelection from CaptureServices whose engine factory returns a
 * Netmon fed by a fixed list, so the rows come from that list and not from the host. Tests that
 * need the modal loop go through runDialog, which queues the user's action into exec() together
 * with a watchdog that ends the dialog with a code no check accepts. Each data-driven slot is
 * paired with a _data function that fills the columns it QFETCHes.
 */
#include "dialog/nicselection.h"
#include "engine/netmon.h"
#include "inventory/scriptedadapters.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <functional>

using Inventory = std::vector<NetworkAdapter>;
// Registering these types is what lets QTest::addColumn and QFETCH carry a whole inventory or a
// modifier set as a row value.
Q_DECLARE_METATYPE(Inventory)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Engines whose inventory is the given list; the capture library is not
// needed for the inventory, so a name that does not exist will do.
CaptureServices scriptedServices(const Inventory &inventory)
{
    CaptureServices services;
    // The source is captured by value, so every engine the dialog asks for is handed the same
    // scripted list.
    const auto source = ScriptedAdapters::of(inventory);
    services.makeEngine = [source] {
        return std::make_unique<Netmon>(std::string(), std::vector<std::string>{"liblynxet-no-such-pcap.so"}, source);
    };
    return services;
}

Inventory threeAdapters()
{
    // Only eth0 and eth1 get IPv4 addresses; dummy0 has an empty one. eth1 has no IPv6 addresses,
    // which gives the empty IPv6 cell that tableListsTheInventory expects.
    Inventory inventory = {adapter("eth0", "192.168.7.2", "02-00-00-00-00-01"),
                           adapter("eth1", "10.1.2.3", "02-00-00-00-00-02"), adapter("dummy0", "", "02-00-00-00-00-03")};
    inventory[0].ipv6Addresses = {"fd00::2", "fe80::1"};
    inventory[2].ipv6Addresses = {"fe80::3"};
    return inventory;
}

Inventory sharedId()
{
    // Two entries with the same id that differ in address, MAC and, for the second, description;
    // used to show which row a preselect of a repeated id lands on.
    Inventory inventory = {adapter("eth0", "192.168.7.2", "02-00-00-00-00-01"),
                           adapter("eth0", "10.1.2.3", "02-00-00-00-00-02")};
    inventory[1].description = "Second entry";
    return inventory;
}

// Accepted is 1 and Rejected is 0, so a dialog ended by the watchdog returns -1 and fails every
// result comparison.
const int neverEnded = -1;

// Runs the dialog modally and lets `action` end it from inside the loop; one
// that does not end it fails the test within 5 s instead of hanging it.
int runDialog(NicSelection &dialog, const std::function<void()> &action)
{
    // A zero-delay timer fires only once exec() below has started its event loop, so the action
    // runs inside the modal dialog. Using the dialog as context drops both timers if the dialog is
    // destroyed first.
    QTimer::singleShot(0, &dialog, action);
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(neverEnded); });
    return dialog.exec();
}

QImage imageOf(const QIcon &icon)
{
    // Rendering at 16x16 matches the _16 resource files, and converting both sides to one pixel
    // format lets QImage equality compare pixels.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage resourceImage(const char *name)
{
    return QImage(QStringLiteral(":/qtlynxet/") + QLatin1String(name))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Column order the table must keep: the tests read the description from column 0 and the id from
// column 1.
const QStringList columnHeaders = {"Interface", "ID", "IPv4 Address", "IPv6 Address", "MAC Address"};

QStringList headerTexts(const QTableWidget *table)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << table->horizontalHeaderItem(column)->text();
    return texts;
}

} // namespace

class tst_NicSelection : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void tableListsTheInventory();
    void iconShowsLinkState_data();
    void iconShowsLinkState();
    void preselectThenOk_data();
    void preselectThenOk();
    void checkBoxFollowsPreselect_data();
    void checkBoxFollowsPreselect();
    void rowPickedByUserWins();
    void cellsAreReadOnly();
    void rowIsChosenByDoubleClickOrKey_data();
    void rowIsChosenByDoubleClickOrKey();
    void tabLeavesTheTable_data();
    void tabLeavesTheTable();
    void mnemonicsReachTheControls();
    void focusedTableIsFramed();
    void idsKeepTheirBytes();
    void rejectLeavesNoChoice_data();
    void rejectLeavesNoChoice();
    void emptyInventory();
    void systemInventoryIsListed();
};

void tst_NicSelection::form()
{
    // An empty inventory is enough here, since only the widget layout and properties are checked.
    NicSelection dialog(nullptr, scriptedServices({}));
    QCOMPARE(dialog.objectName(), QStringLiteral("NicSelectionClass"));
    QCOMPARE(dialog.size(), QSize(753, 164));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Network Adapter Selection"));
    QCOMPARE(dialog.gridLayout->spacing(), 6);
    QCOMPARE(dialog.gridLayout->contentsMargins(), QMargins(11, 11, 11, 11));

    // Expected grid cell and span of one widget in gridLayout.
    struct Cell
    {
        QWidget *widget;
        int row, column, rowSpan, columnSpan;
    };
    const Cell cells[] = {{dialog.label, 0, 0, 1, 3},
                          {dialog.nicTable, 1, 0, 1, 3},
                          {dialog.enablePromiscuousMode, 2, 0, 1, 1},
                          {dialog.buttonOK, 2, 1, 1, 1},
                          {dialog.buttonCancel, 2, 2, 1, 1},
                          {dialog.buttonRemote, 3, 0, 1, 1}};
    for (const Cell &expected : cells) {
        int row, column, rowSpan, columnSpan;
        dialog.gridLayout->getItemPosition(dialog.gridLayout->indexOf(expected.widget), &row, &column, &rowSpan,
                                           &columnSpan);
        // Comparing as lists reports all four position values at once when one of them is off.
        QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}),
                 QList<int>({expected.row, expected.column, expected.rowSpan, expected.columnSpan}));
    }
    QCOMPARE(dialog.label->text(), QStringLiteral("Select a network &adapter:"));
    QCOMPARE(dialog.label->buddy(), dialog.nicTable);
    QCOMPARE(dialog.enablePromiscuousMode->text(), QStringLiteral("Enable &promiscuous mode"));
    QCOMPARE(dialog.buttonOK->text(), QStringLiteral("&OK"));
    QCOMPARE(dialog.buttonCancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(dialog.buttonRemote->text(), QStringLiteral("&Remote ..."));
    QCOMPARE(dialog.buttonOK->maximumSize(), QSize(70, QWIDGETSIZE_MAX));
    QCOMPARE(dialog.buttonCancel->maximumSize(), QSize(70, QWIDGETSIZE_MAX));
    QVERIFY(dialog.buttonOK->isDefault());
    QCOMPARE(dialog.nicTable->font().pointSize(), 8);
    QCOMPARE(dialog.nicTable->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(dialog.nicTable->selectionMode(), QAbstractItemView::SingleSelection);
    // Before any preselect or accepted exec there is no chosen interface.
    QVERIFY(dialog.getSelectedInterface().isEmpty());
}

void tst_NicSelection::tableListsTheInventory()
{
    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    const QTableWidget *table = dialog.nicTable;
    QCOMPARE(headerTexts(table), columnHeaders);
    QCOMPARE(table->rowCount(), 3);

    const Inventory inventory = threeAdapters();
    // Several IPv6 addresses are joined with ", " in inventory order, and an adapter with none
    // gets an empty cell.
    const QStringList ipv6Cells = {"fd00::2, fe80::1", "", "fe80::3"};
    for (int row = 0; row < 3; ++row) {
        const NetworkAdapter &expected = inventory[row];
        QCOMPARE(table->item(row, 0)->text(), QString::fromStdString(expected.description));
        QCOMPARE(table->item(row, 1)->text(), QString::fromStdString(expected.id));
        QCOMPARE(table->item(row, 2)->text(), QString::fromStdString(expected.ipAddress));
        QCOMPARE(table->item(row, 3)->text(), ipv6Cells[row]);
        QCOMPARE(table->item(row, 4)->text(), QString::fromStdString(expected.macAddress));
        // Only column 0 carries an icon; the other four columns must have none.
        for (int column = 1; column < 5; ++column)
            QVERIFY(table->item(row, column)->icon().isNull());
    }
    // Filling the table does not select a row by itself.
    QVERIFY(table->selectionModel()->selectedRows().isEmpty());
}

// The icon tells whether frames can be captured on the adapter, whatever
// addresses it has: loopback captures, an address on a cable pulled does not.
void tst_NicSelection::iconShowsLinkState_data()
{
    QTest::addColumn<QString>("ipAddress");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("iconFile");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("up, usable address") << "192.168.7.2" << true << "nic_active_16.png" << "Up";
    QTest::newRow("up, loopback address") << "127.0.0.1" << true << "nic_active_16.png" << "Up";
    QTest::newRow("up, no address") << "" << true << "nic_active_16.png" << "Up";
    QTest::newRow("down, usable address") << "192.168.7.2" << false << "nic_inactive_16.png"
                                          << "Down or without a link";
    QTest::newRow("down, no address") << "" << false << "nic_inactive_16.png" << "Down or without a link";
}

void tst_NicSelection::iconShowsLinkState()
{
    QFETCH(QString, ipAddress);
    QFETCH(bool, up);
    QFETCH(QString, iconFile);
    QFETCH(QString, toolTip);

    // Only the up flag changes between rows; the address rows show that the address has no effect
    // on the icon or tooltip.
    NetworkAdapter scripted = adapter("eth0", ipAddress.toStdString(), "02-00-00-00-00-01");
    scripted.up = up;
    NicSelection dialog(nullptr, scriptedServices({scripted}));
    const QTableWidgetItem *item = dialog.nicTable->item(0, 0);
    QVERIFY(!item->icon().isNull());
    // The icon is compared by pixels against the resource image, since two QIcon objects cannot be
    // compared directly.
    QCOMPARE(imageOf(item->icon()), resourceImage(qPrintable(iconFile)));
    QCOMPARE(item->toolTip(), toolTip);
}

void tst_NicSelection::preselectThenOk_data()
{
    QTest::addColumn<Inventory>("inventory");
    QTest::addColumn<QString>("interfaceId");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QString>("chosenId");

    // Matching is exact and case-sensitive; an unmatched or empty id leaves no selection, and OK
    // then accepts with an empty id. With a repeated id, the later row is the one selected.
    QTest::newRow("second adapter") << threeAdapters() << "eth1" << 1 << "eth1";
    QTest::newRow("first adapter") << threeAdapters() << "eth0" << 0 << "eth0";
    QTest::newRow("no match") << threeAdapters() << "wlan9" << -1 << "";
    QTest::newRow("empty id") << threeAdapters() << "" << -1 << "";
    QTest::newRow("case differs") << threeAdapters() << "ETH1" << -1 << "";
    QTest::newRow("same id twice: later row") << sharedId() << "eth0" << 1 << "eth0";
}

void tst_NicSelection::preselectThenOk()
{
    QFETCH(Inventory, inventory);
    QFETCH(QString, interfaceId);
    QFETCH(int, selectedRow);
    QFETCH(QString, chosenId);

    NicSelection dialog(nullptr, scriptedServices(inventory));
    dialog.preselect(interfaceId, false);

    const QModelIndexList selected = dialog.nicTable->selectionModel()->selectedRows();
    if (selectedRow < 0) {
        QVERIFY(selected.isEmpty());
    } else {
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().row(), selectedRow);
    }
    // The current row follows the selection and is -1 when nothing matched.
    QCOMPARE(dialog.nicTable->currentRow(), selectedRow);

    const int result = runDialog(dialog, [&] { QTest::mouseClick(dialog.buttonOK, Qt::LeftButton); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.getSelectedInterface(), chosenId);
}

void tst_NicSelection::checkBoxFollowsPreselect_data()
{
    QTest::addColumn<Qt::CheckState>("before");
    QTest::addColumn<bool>("promiscuous");
    QTest::addColumn<Qt::CheckState>("after");

    // Preselect sets the box to fully checked or unchecked whatever it held before, including a
    // partial tristate value.
    QTest::newRow("on") << Qt::Unchecked << true << Qt::Checked;
    QTest::newRow("off") << Qt::Unchecked << false << Qt::Unchecked;
    QTest::newRow("off clears a tick") << Qt::Checked << false << Qt::Unchecked;
    QTest::newRow("on over partial") << Qt::PartiallyChecked << true << Qt::Checked;
}

void tst_NicSelection::checkBoxFollowsPreselect()
{
    QFETCH(Qt::CheckState, before);
    QFETCH(bool, promiscuous);
    QFETCH(Qt::CheckState, after);

    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    // Tristate is switched on only for the row that starts partially checked.
    dialog.enablePromiscuousMode->setTristate(before == Qt::PartiallyChecked);
    dialog.enablePromiscuousMode->setCheckState(before);
    dialog.preselect(QStringLiteral("eth0"), promiscuous);
    QCOMPARE(dialog.enablePromiscuousMode->checkState(), after);
}

void tst_NicSelection::rowPickedByUserWins()
{
    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    dialog.preselect(QStringLiteral("eth0"), false);
    const int result = runDialog(dialog, [&] {
        QTableWidget *table = dialog.nicTable;
        // visualItemRect gives viewport coordinates, which is why the click below goes to the
        // viewport and not to the table widget.
        const QRect cell = table->visualItemRect(table->item(2, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        // Clicking row 2 replaces the preselected row 0, so OK returns dummy0 and not eth0.
        QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.getSelectedInterface(), QStringLiteral("dummy0"));
}

void tst_NicSelection::cellsAreReadOnly()
{
    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    // Every cell in every row and column must lack the editable flag.
    for (int row = 0; row < dialog.nicTable->rowCount(); ++row)
        for (int column = 0; column < dialog.nicTable->columnCount(); ++column)
            QVERIFY(!(dialog.nicTable->item(row, column)->flags() & Qt::ItemIsEditable));
}

void tst_NicSelection::rowIsChosenByDoubleClickOrKey_data()
{
    QTest::addColumn<int>("key"); // 0: a double-click
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // Enter and Alt+O, the mnemonic of "&OK", end the dialog through the OK button; a double-click
    // ends it from the row itself.
    QTest::newRow("double-click") << 0 << Qt::KeyboardModifiers();
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("Alt+O") << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::AltModifier);
}

void tst_NicSelection::rowIsChosenByDoubleClickOrKey()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    dialog.preselect(QStringLiteral("eth0"), false);
    const int result = runDialog(dialog, [&] {
        QTableWidget *table = dialog.nicTable;
        const QPoint cell = table->visualItemRect(table->item(2, 1)).center();
        // The first click makes row 2 current so that the key or double-click applies to dummy0
        // rather than the preselected eth0.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
        // Mnemonics reach only the active window.
        if (key != 0 && QTest::qWaitForWindowActive(&dialog))
            QTest::keyClick(table, Qt::Key(key), modifiers);
        else
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.getSelectedInterface(), QStringLiteral("dummy0"));
}

// An adapter name is bytes: one that is not text in any encoding must come
// back byte for byte, while descriptions show as the locale's text.
void tst_NicSelection::idsKeepTheirBytes()
{
    // The id holds the bytes \xe9 and \xff, which are not valid UTF-8. fromLatin1 and toLatin1 map
    // each byte to one character and back, so the test can state the id exactly.
    Inventory inventory = {adapter("wlan\xe9\xff", "10.1.2.3", "02-00-00-00-00-02")};
    inventory[0].description = "Carte r\xc3\xa9seau";
    NicSelection dialog(nullptr, scriptedServices(inventory));
    // The two description bytes \xc3\xa9 must show as the single character U+00E9.
    QCOMPARE(dialog.nicTable->item(0, 0)->text(), QStringLiteral("Carte r\u00e9seau"));

    dialog.preselect(QString::fromLatin1("wlan\xe9\xff"), false);
    QCOMPARE(dialog.nicTable->currentRow(), 0);
    // click() needs no widget geometry, unlike QTest::mouseClick.
    const int result = runDialog(dialog, [&] { dialog.buttonOK->click(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(dialog.getSelectedInterface().toLatin1(), QByteArray("wlan\xe9\xff"));
}

void tst_NicSelection::rejectLeavesNoChoice_data()
{
    QTest::addColumn<QString>("how");
    // Each name is both the row tag and the way the dialog gets rejected.
    for (const char *how : {"Escape", "Alt+C", "Cancel button", "window closed"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void tst_NicSelection::rejectLeavesNoChoice()
{
    QFETCH(QString, how);

    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    dialog.preselect(QStringLiteral("eth0"), false);
    const int result = runDialog(dialog, [&] {
        // Changing the row and the checkbox inside the loop shows that rejecting discards them,
        // not just the preselect.
        dialog.nicTable->selectRow(1);
        dialog.enablePromiscuousMode->setChecked(true);
        // If the window never becomes active, the Alt+C row falls through to close(), because the
        // mnemonic would not arrive.
        if (how == QLatin1String("Escape"))
            QTest::keyClick(dialog.nicTable, Qt::Key_Escape);
        else if (how == QLatin1String("Alt+C") && QTest::qWaitForWindowActive(&dialog))
            QTest::keyClick(dialog.nicTable, Qt::Key_C, Qt::AltModifier);
        else if (how == QLatin1String("Cancel button"))
            QTest::mouseClick(dialog.buttonCancel, Qt::LeftButton);
        else
            dialog.close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(dialog.getSelectedInterface().isEmpty());
}

// Tab and Shift+Tab, also with Ctrl (the keys that leave a widget that keeps
// Tab for itself), go from control to control and leave the table's current
// row where it was.
void tst_NicSelection::tabLeavesTheTable_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("visited");

    // Five presses visit the four other controls and come back to the table; Shift reverses the
    // order.
    const QStringList forward = {"enablePromiscuousMode", "buttonOK", "buttonCancel", "buttonRemote", "nicTable"};
    const QStringList backward = {"buttonRemote", "buttonCancel", "buttonOK", "enablePromiscuousMode", "nicTable"};
    QTest::newRow("Tab") << Qt::KeyboardModifiers() << forward;
    QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier) << backward;
    QTest::newRow("Ctrl+Tab") << Qt::KeyboardModifiers(Qt::ControlModifier) << forward;
    QTest::newRow("Ctrl+Shift+Tab") << (Qt::ControlModifier | Qt::ShiftModifier) << backward;
}

void tst_NicSelection::tabLeavesTheTable()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, visited);

    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    // Preselecting eth1 makes row 1 current, and the table starts with focus, as the check after
    // show() confirms.
    dialog.preselect(QStringLiteral("eth1"), false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.nicTable);

    QStringList names;
    for (int step = 0; step < visited.size(); ++step) {
        // Each press goes to whichever widget holds focus at that moment, so the chain follows the
        // dialog's real tab order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        names << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(names, visited);
    // Leaving the table and coming back keeps row 1 and column 0 current.
    QCOMPARE(dialog.nicTable->currentRow(), 1);
    QCOMPARE(dialog.nicTable->currentColumn(), 0);
}

void tst_NicSelection::mnemonicsReachTheControls()
{
    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    dialog.preselect(QStringLiteral("eth1"), false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // Alt+P is the mnemonic of "Enable &promiscuous mode": it moves focus to the box and toggles
    // it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), dialog.enablePromiscuousMode);
    // A mnemonic clicks a button through an animated click that finishes on a timer, so the check
    // is polled rather than tested once.
    QTRY_VERIFY(dialog.enablePromiscuousMode->isChecked());
    // Alt+A is the label's mnemonic, which focuses its buddy, the table, without changing its
    // current row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), dialog.nicTable);
    QCOMPARE(dialog.nicTable->currentRow(), 1);
}

// The frame of the focused table takes the selection colour; the style alone
// would mark the focused table no more than by a faint current cell.
void tst_NicSelection::focusedTableIsFramed()
{
    NicSelection dialog(nullptr, scriptedServices(threeAdapters()));
    dialog.preselect(QStringLiteral("eth1"), false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.nicTable);

    // The Active colour group is used because the dialog has just been made the active window.
    const QRgb highlight = dialog.nicTable->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const QImage focused = dialog.nicTable->grab().toImage();
    // The pixel at mid-height on the leftmost column lies on the table's frame.
    const QPoint leftEdge(0, focused.height() / 2);
    QCOMPARE(focused.pixel(leftEdge), highlight);
    dialog.buttonOK->setFocus(Qt::OtherFocusReason);
    // After focus moves to OK the same pixel must lose the highlight colour.
    QVERIFY(dialog.nicTable->grab().toImage().pixel(leftEdge) != highlight);
}

void tst_NicSelection::emptyInventory()
{
    NicSelection dialog(nullptr, scriptedServices({}));
    // With no adapters the table still has all five columns and their headers.
    QCOMPARE(dialog.nicTable->columnCount(), 5);
    QCOMPARE(dialog.nicTable->rowCount(), 0);
    QCOMPARE(headerTexts(dialog.nicTable), columnHeaders);

    // A preselect that finds no row still sets the promiscuous box, and OK then accepts with an
    // empty id.
    dialog.preselect(QStringLiteral("eth0"), true);
    const int result = runDialog(dialog, [&] { dialog.buttonOK->click(); });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(dialog.getSelectedInterface().isEmpty());
    QCOMPARE(dialog.enablePromiscuousMode->checkState(), Qt::Checked);
}

void tst_NicSelection::systemInventoryIsListed()
{
    // The default constructor uses the machine's own adapters, so the test looks for the loopback
    // id "lo" and not for a fixed list.
    NicSelection dialog;
    QStringList ids;
    for (int row = 0; row < dialog.nicTable->rowCount(); ++row)
        ids << dialog.nicTable->item(row, 1)->text();
    // The cast covers indexOf returning a size type wider than int.
    const int loopback = int(ids.indexOf(QStringLiteral("lo")));
    // On failure, the message lists the ids that were found.
    QVERIFY2(loopback >= 0, qPrintable(ids.join(QLatin1Char(' '))));
    // Up, and captured from, although its address is not one to start on by default.
    QCOMPARE(imageOf(dialog.nicTable->item(loopback, 0)->icon()), resourceImage("nic_active_16.png"));
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_NicSelection)
#include "tst_nicselection.moc"
