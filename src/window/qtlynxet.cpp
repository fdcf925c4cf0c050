/*
 * The main capture window starts and stops the capture thread. It pulls the records that thread
 * queues, at most 4096 at a time, and merges them into the table model, telling the view of new
 * rows on a 250 ms single-shot timer rather than per record. A repeating timer refreshes the
 * packet, kilobyte and dropped counts while capturing. The protocol and port controls drive the
 * sort-filter proxy between model and view, and a key filter on the view turns the copy shortcut
 * into tab-separated text.
 */
#include "window/qtlynxet.h"

#include "dialog/nicselection.h"
#include "engine/netmon.h"
#include "worker/threadnetmon.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>

namespace {

// Replaces the whole status bar sheet for error messages; normalStyle puts back the usual look for
// every other message.
const QString errorStyle =
    QStringLiteral("QStatusBar { background: red; color: white; font-weight: normal; }");
const QString normalStyle =
    QStringLiteral("QStatusBar { background: transparent; color: black; font-weight: normal; }");
// Records merged in one go before the window looks at its other events again.
constexpr std::size_t recordsPerSlice = 4096;
// How often the table's observers (the proxy's sort, the view) hear of merged
// rows: once per tick rather than once per frame.
constexpr int publishIntervalMs = 250;
// How often the counters are read while capturing: they move while records
// wait for names, and the dropped count changes without any record.
constexpr int counterIntervalMs = 250;
// Set on the dropped count only while it is above zero; an empty sheet clears it again.
const QString droppedStyle = QStringLiteral("QLabel { color: red; }");

// First line of every copy, even one with no rows selected.
const QString clipboardHeader = QStringLiteral(
    "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\tByte Count\n");

} // namespace

qtlynxet::qtlynxet(QWidget *parent, Qt::WindowFlags flags)
    : qtlynxet(CaptureServices::system(), parent, flags)
{
}

qtlynxet::qtlynxet(const CaptureServices &services, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), services(services)
{
    ui.setupUi(this);
    // setChecked sends no clicked signal and nothing is connected yet, so this changes no filter
    // or worker setting.
    for (QCheckBox *box : {ui.filterUDP, ui.filterTCP, ui.filterICMP, ui.filterARP, ui.resolveIP})
        box->setChecked(true);
    setupModel();
    ui.tableView->setSortingEnabled(true);
    // From here on, rows the model merges stay unannounced until publishChanges, which
    // publishMergedRows calls.
    model.setDeferredNotification(true);
    // Single-shot and started only when idle, so a burst of batches is published 250 ms after its
    // first one.
    publishTimer.setSingleShot(true);
    publishTimer.setInterval(publishIntervalMs);
    connect(&publishTimer, &QTimer::timeout, this, &qtlynxet::publishMergedRows);
    counterTimer.setInterval(counterIntervalMs);
    connect(&counterTimer, &QTimer::timeout, this, &qtlynxet::showCounters);
    capturing = false;
    worker = std::make_unique<ThreadNetmon>(services);
    setUpConnections();
    chooseDefaultInterface();
}

qtlynxet::~qtlynxet()
{
    // The window waits for the capture thread to end before its members go, whether or not a
    // capture ran.
    stopWorker();
}

void qtlynxet::setUpConnections()
{
    registerRecordTypes();

    ThreadNetmon *w = worker.get();
    // Emitted from the capture thread, so it arrives queued; the slot takes records from the
    // worker itself, and a signal that finds them already taken does nothing.
    connect(w, &ThreadNetmon::sendPacketDetails, this, &qtlynxet::takeCapturedRecords);
    connect(this, &qtlynxet::sendActiveInterface, w, &ThreadNetmon::setInterface);
    connect(this, &qtlynxet::sendPromiscuousMode, w, &ThreadNetmon::enablePromiscuousMode);
    connect(w, &ThreadNetmon::sendStatusbarMessage, this,
            qOverload<const StatusbarMessage &>(&qtlynxet::updateStatusbar));
    // capturing changes only here and in setCaptureStopped, when the worker reports it.
    connect(w, &ThreadNetmon::setCaptureRunning, this, &qtlynxet::setCaptureRunning);
    connect(w, &ThreadNetmon::setCaptureStopped, this, &qtlynxet::setCaptureStopped);

    connect(ui.buttonStartStop, &QPushButton::clicked, this, &qtlynxet::toggleCapture);
    connect(ui.buttonClear, &QPushButton::clicked, this, &qtlynxet::modelClear);
    connect(ui.buttonInterfaces, &QPushButton::clicked, this, &qtlynxet::showNicSelectionDialog);
    connect(ui.filterUDP, &QCheckBox::clicked, this, &qtlynxet::toggleUdp);
    connect(ui.filterTCP, &QCheckBox::clicked, this, &qtlynxet::toggleTcp);
    connect(ui.filterICMP, &QCheckBox::clicked, this, &qtlynxet::toggleIcmp);
    connect(ui.filterARP, &QCheckBox::clicked, this, &qtlynxet::toggleArp);
    connect(ui.filterPorts, &QLineEdit::textChanged, this, &qtlynxet::togglePortFilter);
    connect(ui.resolveIP, &QCheckBox::clicked, w, &ThreadNetmon::toggleNameResolution);
}

void qtlynxet::chooseDefaultInterface()
{
    if (!activeInterface.isEmpty())
        return;
    // A throwaway engine, asked only for its interface and destroyed on return.
    const std::unique_ptr<Netmon> engine = services.makeEngine();
    activeInterface = QString::fromLatin1(engine->getInterface().c_str());
    promiscuousMode = false;
}

void qtlynxet::toggleCapture()
{
    // A click before setCaptureRunning arrives calls start again, which QThread ignores while the
    // thread runs.
    if (!capturing) {
        worker->start(QThread::InheritPriority);
        return;
    }
    updateStatusbar(false, QStringLiteral("Stopping ..."));
    stopWorker();
}

// The worker ends by itself: its reads wake up and its look-ups give up once
// the stop flag is set, so waiting past the first two seconds is safe and
// nothing is ever ended from outside.
void qtlynxet::stopWorker()
{
    worker->stopCapture();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!worker->wait(2000))
        worker->wait();
    QApplication::restoreOverrideCursor();
}

void qtlynxet::setCaptureRunning()
{
    capturing = true;
    ui.buttonStartStop->setText(tr("Stop"));
    ui.buttonInterfaces->setEnabled(false);
    counterTimer.start();
}

void qtlynxet::setCaptureStopped()
{
    capturing = false;
    ui.buttonStartStop->setText(tr("Start"));
    ui.buttonInterfaces->setEnabled(true);
    counterTimer.stop();
    // One last read after the timer stops, so the labels show the final counts.
    showCounters();
    updateStatusbar(false, QStringLiteral("Ready"));
}

void qtlynxet::updateStatusbar(const StatusbarMessage &message)
{
    ui.statusBar->setStyleSheet(message.error ? errorStyle : normalStyle);
    ui.statusBar->showMessage(message.statusText);
}

void qtlynxet::updateStatusbar(bool error, const QString &text)
{
    updateStatusbar(StatusbarMessage{error, text});
}

void qtlynxet::showCounters()
{
    const CaptureCounters counters = worker->counters();
    ui.packetCount->setText(QString::number(counters.packets));
    ui.kbyteCount->setText(QString::number(counters.kilobytes));
    ui.droppedCount->setText(QString::number(counters.dropped));
    ui.droppedCount->setStyleSheet(counters.dropped > 0 ? droppedStyle : QString());
}

void qtlynxet::showNicSelectionDialog()
{
    NicSelection dialog(this, services);
    dialog.preselect(activeInterface, promiscuousMode);
    // A cancelled dialog keeps both settings and tells the worker nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    activeInterface = dialog.getSelectedInterface();
    promiscuousMode = dialog.enablePromiscuousMode->checkState() == Qt::Checked;
    emit sendActiveInterface(activeInterface);
    emit sendPromiscuousMode(promiscuousMode);
}

void qtlynxet::toggleUdp()
{
    // Unchecked hides the protocol's rows; a refit is tried in case rows now show for the first
    // time.
    proxy.setHideUdp(!ui.filterUDP->isChecked());
    fitRowHeights();
}

void qtlynxet::toggleTcp()
{
    proxy.setHideTcp(!ui.filterTCP->isChecked());
    fitRowHeights();
}

void qtlynxet::toggleIcmp()
{
    proxy.setHideIcmp(!ui.filterICMP->isChecked());
    fitRowHeights();
}

void qtlynxet::toggleArp()
{
    proxy.setHideArp(!ui.filterARP->isChecked());
    fitRowHeights();
}

void qtlynxet::togglePortFilter(const QString &filter)
{
    proxy.setPortFilter(filter);
    fitRowHeights();
}

void qtlynxet::setupModel()
{
    model.clear();
    // The proxy sorts and filters again as the model's rows change.
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&model);
    ui.tableView->setModel(&proxy);
    ui.tableView->verticalHeader()->hide();
    ui.tableView->resizeColumnToContents(PacketTableModel::DirColumn);
    // Lets eventFilter catch the copy shortcut before the view does.
    ui.tableView->installEventFilter(this);
    ui.tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui.tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui.tableView->setSelectionMode(QAbstractItemView::ContiguousSelection);
    ui.packetCount->setText(QStringLiteral("0"));
    ui.kbyteCount->setText(QStringLiteral("0"));
    ui.droppedCount->setText(QStringLiteral("0"));
    ui.droppedCount->setStyleSheet(QString());
}

// Every row is one line high, so the height fitted to the first row fits all
// of them; fitting row by row would visit the whole table.
void qtlynxet::fitRowHeights()
{
    QHeaderView *rows = ui.tableView->verticalHeader();
    // Fixed mode marks the fit as done, so rows are measured once, and not at all while none are
    // shown; a Clear keeps the fitted height.
    if (rows->sectionResizeMode(0) == QHeaderView::Fixed || proxy.rowCount() == 0)
        return;
    ui.tableView->resizeRowToContents(0);
    // A first row measured at 22 pixels, for example, makes 22 the height of every row, present
    // and future.
    rows->setDefaultSectionSize(rows->sectionSize(0));
    rows->setSectionResizeMode(QHeaderView::Fixed);
}

// Merges what the worker has captured, a slice at a time so that input and
// painting get their turn between slices. The rows change at once, in the
// order the frames were accepted; the view hears of them at the next tick.
void qtlynxet::takeCapturedRecords()
{
    const RecordQueue::Batch batch = worker->takeRecords(recordsPerSlice);
    // Empty when an earlier slice already took everything.
    if (batch.records.empty())
        return;
    for (const NetworkInformation &record : batch.records)
        model.addItemToModel(record);
    showCounters();
    // With 10000 records waiting, three turns of the event loop merge 4096, 4096 and 1808.
    if (batch.more)
        QMetaObject::invokeMethod(this, &qtlynxet::takeCapturedRecords, Qt::QueuedConnection);
    // A running timer is left alone, so the view hears of rows at most once per 250 ms.
    if (!publishTimer.isActive())
        publishTimer.start();
}

void qtlynxet::publishMergedRows()
{
    const int rowsBefore = model.rowCount();
    model.publishChanges();
    const int rows = model.rowCount();
    if (rows > rowsBefore) {
        fitRowHeights();
        ui.tableView->resizeColumnToContents(PacketTableModel::SourceIpColumn);
        ui.tableView->resizeColumnToContents(PacketTableModel::DestinationIpColumn);
    }
    // Timestamp and protocol widths are fitted from the first row alone, while the table holds at
    // most one.
    if (rows <= 1) {
        ui.tableView->resizeColumnToContents(PacketTableModel::TimestampColumn);
        ui.tableView->resizeColumnToContents(PacketTableModel::ProtocolColumn);
    }
}

void qtlynxet::modelClear()
{
    setupModel();
}

bool qtlynxet::eventFilter(QObject *, QEvent *event)
{
    // Any other event goes on to the view; the copy key is consumed, so the view does not copy as
    // well.
    if (event->type() != QEvent::KeyPress
        || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return false;
    copySelectionToClipboard();
    return true;
}

void qtlynxet::copySelectionToClipboard()
{
    QString text = clipboardHeader;
    // One column-0 index per selected row, in view order.
    const QModelIndexList selected = ui.tableView->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : selected) {
        // The proxy sorts and filters, so its row numbers differ from the model's.
        const int row = proxy.mapToSource(index).row();
        QStringList fields;
        // Every model column is copied as display text, whatever the view shows.
        for (int column = 0; column < PacketTableModel::ColumnCount; ++column)
            fields << model.index(row, column).data().toString();
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
