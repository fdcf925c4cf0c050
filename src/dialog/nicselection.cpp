/*
 * Builds the adapter picker. The constructor reads the adapter list once and fillTable turns each
 * adapter into one read-only row, so the vector and the table share indices. buttonOKPressed
 * relies on those shared indices to map the current row back to an adapter. preselect marks the
 * caller's earlier choice. selectedInterface stays empty until OK with a current row or a remote
 * choice sets it, and both paths end in accept().
 */
#include "dialog/nicselection.h"

#include "dialog/remoteadapter.h"
#include "engine/netmon.h"

#include <QIcon>
#include <QKeyEvent>

namespace {

// The order must match the header labels in fillTable; ColumnCount sizes the table.
enum Column { InterfaceColumn, IdColumn, Ipv4AddressColumn, Ipv6AddressColumn, MacAddressColumn, ColumnCount };

// An adapter's id is bytes that must reach the capture library unchanged:
// one character per byte keeps them so.
QString idOf(const NetworkAdapter &adapter)
{
    return QString::fromLatin1(adapter.id.data(), static_cast<qsizetype>(adapter.id.size()));
}

// Decodes with the local 8-bit encoding for display only; unlike idOf, its result is never
// compared with or handed on as an id here.
QString shown(const std::string &text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Puts every IPv6 address in one comma-separated cell; an empty vector gives an empty cell.
QString joined(const std::vector<std::string> &texts)
{
    QStringList shownTexts;
    for (const std::string &text : texts)
        shownTexts << shown(text);
    return shownTexts.join(QStringLiteral(", "));
}

// Only the editable flag is cleared, so cells stay selectable and a double-click opens no editor.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The icon and tooltip reflect adapter.up alone; rows of down adapters can still be chosen.
QTableWidgetItem *interfaceItem(const NetworkAdapter &adapter)
{
    QTableWidgetItem *item = readOnlyItem(shown(adapter.description));
    item->setIcon(QIcon(adapter.up ? QStringLiteral(":/qtlynxet/nic_active_16.png")
                                   : QStringLiteral(":/qtlynxet/nic_inactive_16.png")));
    item->setToolTip(adapter.up ? NicSelection::tr("Up") : NicSelection::tr("Down or without a link"));
    return item;
}

} // namespace

NicSelection::NicSelection(QWidget *parent, const CaptureServices &services)
    : QDialog(parent), services(services)
{
    setupUi(this);
    // Added in code to the form's grid at row 3, column 0, left-aligned.
    buttonRemote = new QPushButton(tr("&Remote ..."), this);
    buttonRemote->setObjectName(QStringLiteral("buttonRemote"));
    buttonRemote->setToolTip(tr("Capture on an adapter of another machine, through ssh and tcpdump there"));
    gridLayout->addWidget(buttonRemote, 3, 0, 1, 1, Qt::AlignLeft);
    connect(buttonRemote, &QPushButton::clicked, this, &NicSelection::chooseRemoteAdapter);
    // The style marks only the current cell of a focused table, and that
    // faintly within a selected row: the frame shows where the keys go.
    nicTable->setStyleSheet(QStringLiteral("QTableWidget:focus { border: 1px solid palette(highlight); }"));
    // The list is read once here; the table is not refreshed while the dialog stays open.
    adapters = services.makeEngine()->getAdapters();
    fillTable();
    connect(buttonOK, &QPushButton::clicked, this, &NicSelection::buttonOKPressed);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter on a row reaches buttonOK as the dialog's default button.
    connect(nicTable, &QTableWidget::doubleClicked, this, &NicSelection::buttonOKPressed);
}

// Row i is filled from adapters[i]; preselect and buttonOKPressed depend on that, so reordering
// rows would make them pick the wrong adapter.
void NicSelection::fillTable()
{
    nicTable->setColumnCount(ColumnCount);
    nicTable->setRowCount(static_cast<int>(adapters.size()));
    nicTable->setHorizontalHeaderLabels(
        QStringLiteral("Interface,ID,IPv4 Address,IPv6 Address,MAC Address").split(QLatin1Char(',')));
    nicTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    nicTable->setSelectionMode(QAbstractItemView::SingleSelection);

    int row = 0;
    for (const NetworkAdapter &adapter : adapters) {
        nicTable->setItem(row, InterfaceColumn, interfaceItem(adapter));
        nicTable->setItem(row, IdColumn, readOnlyItem(shown(adapter.id)));
        nicTable->setItem(row, Ipv4AddressColumn, readOnlyItem(shown(adapter.ipAddress)));
        nicTable->setItem(row, Ipv6AddressColumn, readOnlyItem(joined(adapter.ipv6Addresses)));
        nicTable->setItem(row, MacAddressColumn, readOnlyItem(shown(adapter.macAddress)));
        nicTable->resizeRowToContents(row);
        nicTable->resizeColumnsToContents();
        ++row;
    }
    nicTable->resizeRowsToContents();
}

// Compares with idOf, the same Latin-1 form getSelectedInterface returns, so a value kept from an
// earlier dialog finds its row again. In single-selection mode a later match replaces an earlier
// one. An id that matches no row selects nothing.
void NicSelection::preselect(const QString &interfaceId, bool promiscuous)
{
    for (size_t row = 0; row < adapters.size(); ++row) {
        if (idOf(adapters[row]) == interfaceId)
            nicTable->selectRow(static_cast<int>(row));
    }
    enablePromiscuousMode->setCheckState(promiscuous ? Qt::Checked : Qt::Unchecked);
}

// Ctrl+Tab is how one leaves a widget that keeps Tab for itself; the table
// passes it on unused, so it moves the focus as Tab does.
void NicSelection::keyPressEvent(QKeyEvent *event)
{
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && event->modifiers().testFlag(Qt::ControlModifier)) {
        // Qt reports Shift+Tab as Backtab, so either that key or Tab with Shift moves backwards.
        const bool backwards = event->key() == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
        focusNextPrevChild(!backwards);
        return;
    }
    QDialog::keyPressEvent(event);
}

QString NicSelection::getSelectedInterface() const
{
    return selectedInterface;
}

void NicSelection::chooseRemoteAdapter()
{
    RemoteAdapterDialog remote(this, services);
    // A cancelled remote dialog or an empty address leaves selectedInterface and this dialog as
    // they were, so a local row can still be picked.
    if (remote.exec() != QDialog::Accepted || remote.address().isEmpty())
        return;
    selectedInterface = remote.address();
    accept();
}

void NicSelection::buttonOKPressed()
{
    // With no current row, for instance when there are no adapters, the dialog still accepts and
    // selectedInterface keeps its earlier value.
    const int row = nicTable->currentRow();
    if (row >= 0)
        selectedInterface = idOf(adapters[static_cast<size_t>(row)]);
    accept();
}
