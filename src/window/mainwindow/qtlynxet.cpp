#include "window/qtlynxet.h"

#include "dialog/nicselection.h"
#include "worker/remotecommand.h"
#include "engine/netmon.h"
#include "window/conversationtext.h"
#include "window/csvrecord.h"
#include "window/portfilterfeedback.h"
#include "window/rowactions.h"
#include "window/viewtabs.h"
#include "window/selectiontraffic.h"
#include "window/trafficpanel.h"
#include "window/wrappedstatusmessage.h"
#include "worker/threadnetmon.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QShortcut>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace {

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
// The Rate column counts over whole seconds.
constexpr int rateIntervalMs = 1000;
// How often a stop request is repeated until the run has ended.
constexpr int repeatStopMs = 250;
// How long a closing window gives its run to end before the process exits anyway.
constexpr unsigned long exitWaitMs = 1500;
const QString droppedStyle = QStringLiteral("QLabel { color: red; }");

// Automatic column widths stop at this many average characters, and within
// the room the other columns leave, but are always allowed enough for an
// IPv4 address.
constexpr int automaticWidthCharacters = 40;
constexpr int roomAlwaysGivenCharacters = 16;
// How much of a restored window must show on a screen to be grabbed and moved.
constexpr int visibleWidth = 100;
constexpr int visibleHeight = 40;

// Settings written by hand or by another program can hide a NUL or a line
// break in the filter that the field shows as a blank.
QString controlCharacterProblem(const QString &filter)
{
    const auto found = std::find_if(filter.begin(), filter.end(),
                                    [](QChar c) { return c.category() == QChar::Other_Control; });
    if (found == filter.end())
        return {};
    return qtlynxet::tr("The capture filter holds a control character (U+%1 at position %2): retype it")
        .arg(QString::number(found->unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')))
        .arg(found - filter.begin() + 1);
}

// "CSV files (*.csv)" gives "csv"; a filter of no one extension, none.
QString extensionOf(const QString &nameFilter)
{
    static const QRegularExpression extension(QStringLiteral("\\(\\*\\.(\\w+)\\)"));
    return extension.match(nameFilter).captured(1);
}

// Traffic under a kilobyte shows as a fraction, never as the "0" of none.
QString kilobytesText(const CaptureCounters &counters, const QLocale &locale)
{
    if (counters.bytes > 0 && counters.kilobytes == 0)
        return locale.toString(double(counters.bytes) / 1024, 'f', 2);
    return locale.toString(counters.kilobytes);
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/qtlynxet/lynxet_%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

qtlynxet::qtlynxet(QWidget *parent, Qt::WindowFlags flags)
    : qtlynxet(CaptureServices::system(), parent, flags)
{
}

qtlynxet::qtlynxet(const CaptureServices &services, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), services(services)
{
    ui.setupUi(this);
    new WrappedStatusMessage(ui.statusBar);
    title = windowTitle();
    portFilterFeedback = std::make_unique<PortFilterFeedback>(ui.filterPorts, ui.portFilterProblem);
    setWindowIcon(applicationIcon());
    for (QCheckBox *box : {ui.filterUDP, ui.filterTCP, ui.filterICMP, ui.filterARP, ui.filterOther, ui.resolveIP})
        box->setChecked(true);
    setupModel();
    tabs = std::make_unique<ViewTabs>(ui.tableView, tables);
    tabs->setServiceNames(&serviceNames);
    for (const MySortFilterProxyModel *shown : {&proxy, &tabs->flowProxy(), &tabs->hostProxy()}) {
        watchRowCounts(*shown);
        watchRowCounts(*shown->sourceModel());
    }
    connect(tabs->tabs(), &QTabWidget::currentChanged, this, &qtlynxet::showRowsShown);
    showRowsShown();
    setAcceptDrops(true);
    ui.tableView->setSortingEnabled(true);
    model.setDeferredNotification(true);
    publishTimer.setSingleShot(true);
    publishTimer.setInterval(publishIntervalMs);
    connect(&publishTimer, &QTimer::timeout, this, &qtlynxet::publishMergedRows);
    counterTimer.setInterval(counterIntervalMs);
    connect(&counterTimer, &QTimer::timeout, this, &qtlynxet::showCounters);
    rateTimer.setInterval(rateIntervalMs);
    connect(&rateTimer, &QTimer::timeout, &model, &PacketTableModel::refreshRates);
    connect(&rateTimer, &QTimer::timeout, this, [this] { tabs->captureViews().refreshRates(); });
    rateTimer.start();
    repeatStopTimer.setInterval(repeatStopMs);
    connect(&repeatStopTimer, &QTimer::timeout, this, &qtlynxet::repeatStopRequest);
    capturing = false;
    worker = std::make_unique<ThreadNetmon>(services);
    setUpConnections();
    setUpShortcutsAndMenu();
    setUpViewMenu();
    chooseDefaultInterface();
    disableWhatTheLibraryLacks();
}

// The program itself leaves through finishBeforeExit and never gets here; a
// window destroyed while its worker runs lets the run end first.
qtlynxet::~qtlynxet()
{
    if (remembers)
        saveSettings();
    waitUntilTheWorkerEnds();
}

void qtlynxet::finishBeforeExit()
{
    if (remembers)
        saveSettings();
    remembers = false;
    worker->stopCapture();
    worker->wait(exitWaitMs);
    // The kept frames go with the window; their run may still write to them.
    keptFramesFile.reset();
}

QSettings qtlynxet::settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Lynxet"),
                     QStringLiteral("Lynxet+"));
}

void qtlynxet::saveSettings() const
{
    QSettings stored = settings();
    stored.setValue(QStringLiteral("adapter"), activeInterface.toLatin1());
    stored.setValue(QStringLiteral("promiscuous"), promiscuousMode);
    for (const QCheckBox *box : settingBoxes())
        stored.setValue(box->objectName(), box->isChecked());
    stored.setValue(QStringLiteral("portFilter"), ui.filterPorts->text());
    stored.setValue(QStringLiteral("captureFilter"), ui.captureFilter->text());
    stored.setValue(QStringLiteral("keptFramesLimit"), ui.keptFramesLimit->value());
    stored.setValue(QStringLiteral("rowLimit"), ui.rowLimit->value());
    stored.setValue(QStringLiteral("trafficGraph"), trafficPanel->isShown());
    stored.setValue(serviceNamesOption->objectName(), serviceNamesOption->isChecked());
    stored.setValue(unitsOption->objectName(), unitsOption->isChecked());
    const QHeaderView *header = ui.tableView->horizontalHeader();
    // Shown columns, their widths and order, and the sort column and order.
    stored.setValue(QStringLiteral("columns"), header->saveState());
    stored.setValue(QStringLiteral("geometry"), saveGeometry());
    stored.setValue(QStringLiteral("view"), int(tabs->currentTab()));
}

// Boxes are clicked rather than set, so the filters and the worker follow them.
void qtlynxet::restoreSettings()
{
    remembers = true;
    const QSettings stored = settings();
    restoreAdapter(stored.value(QStringLiteral("adapter")).toByteArray(),
                   stored.value(QStringLiteral("promiscuous")).toBool());
    for (QCheckBox *box : settingBoxes()) {
        if (box->isChecked() != stored.value(box->objectName(), box->isChecked()).toBool())
            box->click();
    }
    ui.filterPorts->setText(stored.value(QStringLiteral("portFilter")).toString());
    ui.captureFilter->setText(stored.value(QStringLiteral("captureFilter")).toString());
    ui.keptFramesLimit->setValue(stored.value(QStringLiteral("keptFramesLimit"), ui.keptFramesLimit->value()).toInt());
    ui.rowLimit->setValue(stored.value(QStringLiteral("rowLimit"), ui.rowLimit->value()).toInt());
    trafficPanel->setShown(stored.value(QStringLiteral("trafficGraph"), true).toBool());
    for (QAction *option : {serviceNamesOption, unitsOption})
        option->setChecked(stored.value(option->objectName(), false).toBool());
    QHeaderView *header = ui.tableView->horizontalHeader();
    header->restoreState(stored.value(QStringLiteral("columns")).toByteArray());
    for (int column = PacketTableModel::FirstExtraColumn; column < PacketTableModel::ColumnCount; ++column)
        columnMenu->actions().at(column - PacketTableModel::FirstExtraColumn)->setChecked(!header->isSectionHidden(column));
    restoreGeometryOnAScreen(stored.value(QStringLiteral("geometry")).toByteArray());
    tabs->setCurrentTab(stored.value(QStringLiteral("view")).toInt());
}

// A stored geometry may come from a screen that is gone, or from a hand-edited
// file: a window restored where no screen shows it could not even be moved back.
void qtlynxet::restoreGeometryOnAScreen(const QByteArray &geometry)
{
    const QRect defaults = this->geometry();
    if (restoreGeometry(geometry) && liesOnAScreen())
        return;
    setGeometry(defaults);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect centred = frameGeometry();
        centred.moveCenter(screen->availableGeometry().center());
        move(centred.topLeft());
    }
}

// Enough of the window on some screen to grab its title bar and move it, and
// a size in proportion to the screens: a window may reach past their edges,
// but one of millions of pixels a side could not even be drawn.
bool qtlynxet::liesOnAScreen() const
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return false;
    const QSize largest = 2 * screens.first()->virtualSize();
    if (width() > largest.width() || height() > largest.height())
        return false;
    const QRect frame = frameGeometry();
    return std::any_of(screens.begin(), screens.end(), [&frame](const QScreen *screen) {
        const QRect visible = screen->availableGeometry().intersected(frame);
        return visible.width() >= qMin(visibleWidth, frame.width())
            && visible.height() >= qMin(visibleHeight, frame.height());
    });
}

QList<QCheckBox *> qtlynxet::settingBoxes() const
{
    return {ui.filterUDP, ui.filterTCP, ui.filterICMP, ui.filterARP, ui.filterOther, ui.resolveIP};
}

// The adapter chosen last time, if it is still there.
void qtlynxet::restoreAdapter(const QByteArray &id, bool promiscuous)
{
    if (id.isEmpty())
        return;
    const std::unique_ptr<Netmon> engine = services.makeEngine();
    const std::vector<NetworkAdapter> adapters = engine->getAdapters();
    const bool present = std::any_of(adapters.begin(), adapters.end(),
                                     [&id](const NetworkAdapter &adapter) { return adapter.id == id.toStdString(); });
    if (!present)
        return;
    activeInterface = QString::fromLatin1(id);
    promiscuousMode = promiscuous;
    emit sendActiveInterface(activeInterface);
    emit sendPromiscuousMode(promiscuousMode);
}

void qtlynxet::setUpConnections()
{
    registerRecordTypes();

    ThreadNetmon *w = worker.get();
    connect(w, &ThreadNetmon::sendPacketDetails, this, &qtlynxet::takeCapturedRecords);
    connect(this, &qtlynxet::sendActiveInterface, w, &ThreadNetmon::setInterface);
    connect(this, &qtlynxet::sendPromiscuousMode, w, &ThreadNetmon::enablePromiscuousMode);
    connect(w, &ThreadNetmon::sendStatusbarMessage, this,
            qOverload<const StatusbarMessage &>(&qtlynxet::updateStatusbar));
    connect(w, &ThreadNetmon::setCaptureRunning, this, &qtlynxet::setCaptureRunning);
    connect(w, &ThreadNetmon::setCaptureStopped, this, &qtlynxet::setCaptureStopped);
    connect(w, &QThread::finished, this, &qtlynxet::workerFinished);

    connect(ui.buttonStartStop, &QPushButton::clicked, this, &qtlynxet::toggleCapture);
    connect(ui.buttonClear, &QPushButton::clicked, this, &qtlynxet::modelClear);
    connect(ui.buttonInterfaces, &QPushButton::clicked, this, &qtlynxet::showNicSelectionDialog);
    connect(ui.filterUDP, &QCheckBox::clicked, this, &qtlynxet::toggleUdp);
    connect(ui.filterTCP, &QCheckBox::clicked, this, &qtlynxet::toggleTcp);
    connect(ui.filterICMP, &QCheckBox::clicked, this, &qtlynxet::toggleIcmp);
    connect(ui.filterARP, &QCheckBox::clicked, this, &qtlynxet::toggleArp);
    connect(ui.filterOther, &QCheckBox::clicked, this, &qtlynxet::toggleOther);
    connect(ui.searchBox, &QLineEdit::textChanged, this, &qtlynxet::search);
    connect(ui.filterPorts, &QLineEdit::textChanged, this, &qtlynxet::togglePortFilter);
    connect(ui.resolveIP, &QCheckBox::clicked, w, &ThreadNetmon::toggleNameResolution);
    connect(ui.resolveIP, &QCheckBox::toggled, this, [this](bool on) {
        model.setShowNames(on);
        tabs->captureViews().relabel();
    });
    connect(ui.buttonSaveFrames, &QPushButton::clicked, this, &qtlynxet::chooseKeptFramesFile);
    connect(ui.rowLimit, &QSpinBox::valueChanged, &model, &PacketTableModel::setRowLimit);
    worker->watchLiveRecords([this](const NetworkInformation &record) { programs.recordCaptured(record); });
    connect(&programs, &ProgramAttribution::labelled, this, [this](const FlowRows &rows) {
        if (rows.conversation != ConversationTable::noRow)
            model.showProgramOf(int(rows.conversation));
        tabs->captureViews().showProgramOf(rows);
    });
    connect(&copyJob, &ConversationCopy::progressed, this, &qtlynxet::showCopyProgress);
    connect(&copyJob, &ConversationCopy::finished, this, &qtlynxet::putCopyOnClipboard);
    connect(&copyJob, &ConversationCopy::cancelled, this,
            [this] { updateStatusbar(false, tr("Copy cancelled: the table was cleared")); });
}

void qtlynxet::setUpShortcutsAndMenu()
{
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_E)})
        connect(new QShortcut(keys, this), &QShortcut::activated, ui.buttonStartStop, &QAbstractButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated, ui.buttonClear,
            &QAbstractButton::click);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, &qtlynxet::chooseCsvFile);
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, &qtlynxet::chooseCaptureFile);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this), &QShortcut::activated,
            ui.buttonSaveFrames, &QAbstractButton::click);

    tableMenu = new QMenu(this);
    // The shortcuts are only shown in the menu: the view's own keys do the work.
    QAction *copy = tableMenu->addAction(tr("&Copy"), this, &qtlynxet::copySelectionToClipboard);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    QAction *selectAll = tableMenu->addAction(tr("Select &All"), ui.tableView, &QAbstractItemView::selectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    addRowActions();
    ui.tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui.tableView, &QWidget::customContextMenuRequested, this, &qtlynxet::showTableMenu);
}

void qtlynxet::addRowActions()
{
    const RowActions actions = ::addRowActions(tableMenu, {ui.tableView});
    const auto onCurrentRow = [this](QAction *action, void (qtlynxet::*act)(int modelRow)) {
        connect(action, &QAction::triggered, this, [this, act] {
            const int row = currentModelRow();
            if (row < 0)
                updateStatusbar(false, tr("No row chosen: click a row first"));
            else
                (this->*act)(row);
        });
    };
    onCurrentRow(actions.filterToHost, &qtlynxet::filterToHostOf);
    onCurrentRow(actions.filterToConversation, &qtlynxet::filterToConversationOf);
    onCurrentRow(actions.copyCaptureFilter, &qtlynxet::copyCaptureFilterOf);
    onCurrentRow(actions.useCaptureFilter, &qtlynxet::useCaptureFilterOf);
    saveRowFramesAction = addRowAction(tableMenu, {ui.tableView}, tr("Save This Row's Fra&mes…"),
                                       QStringLiteral("saveRowFrames"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    tableMenu->setToolTipsVisible(true);
    onCurrentRow(saveRowFramesAction, &qtlynxet::chooseRowFramesFile);
    connect(&rowFrames, &RowFrames::saved, this, &qtlynxet::showRowFramesSaved);
    useCaptureFilterAction = actions.useCaptureFilter;
    connect(tabs.get(), &ViewTabs::searchAsked, ui.searchBox, &QLineEdit::setText);
    connect(tabs.get(), &ViewTabs::copyCaptureFilterAsked, this, &qtlynxet::copyCaptureFilter);
    connect(tabs.get(), &ViewTabs::useCaptureFilterAsked, ui.captureFilter, &QLineEdit::setText);
}

int qtlynxet::currentModelRow() const
{
    const QModelIndex current = ui.tableView->currentIndex();
    return current.isValid() ? proxy.mapToSource(current).row() : -1;
}

void qtlynxet::filterToHostOf(int modelRow)
{
    ui.searchBox->setText(hostSearch(model.sourceAddress(modelRow)));
}

void qtlynxet::filterToConversationOf(int modelRow)
{
    ui.searchBox->setText(conversationSearch(model.sourceAddress(modelRow), model.destinationAddress(modelRow)));
}

void qtlynxet::copyCaptureFilterOf(int modelRow)
{
    copyCaptureFilter(model.captureFilter(modelRow));
}

void qtlynxet::copyCaptureFilter(const QString &filter)
{
    QApplication::clipboard()->setText(filter, QClipboard::Clipboard);
    updateStatusbar(false, tr("Copied the capture filter %1").arg(filter));
}

void qtlynxet::useCaptureFilterOf(int modelRow)
{
    ui.captureFilter->setText(model.captureFilter(modelRow));
}

void qtlynxet::setUpViewMenu()
{
    trafficPanel = new TrafficPanel(this);
    connect(&selectionReplay, &SelectionReplay::replayed, trafficPanel, &TrafficPanel::showSelectionOfFile);
    QMenu *view = ui.menuBar->addMenu(tr("&View"));
    view->addAction(trafficPanel->toggleAction());
    serviceNamesOption = addViewOption(view, tr("Service and Protocol &Names"), QStringLiteral("serviceNames"));
    connect(serviceNamesOption, &QAction::toggled, this, [this](bool on) {
        model.numberOptions().setShowServiceNames(on);
        tabs->setShowServiceNames(on);
    });
    unitsOption = addViewOption(view, tr("Sizes and Rates in &Units (kB, Mbit/s)"), QStringLiteral("units"));
    connect(unitsOption, &QAction::toggled, this, [this](bool on) {
        model.numberOptions().setShowUnits(on);
        tabs->setShowUnits(on);
    });
}

// Named as the setting that remembers it.
QAction *qtlynxet::addViewOption(QMenu *menu, const QString &text, const QString &name)
{
    QAction *option = menu->addAction(text);
    option->setObjectName(name);
    option->setCheckable(true);
    return option;
}

// The filters hide rows, and rows arrive, only when a model announces it:
// at a filter's change or at the publish tick.
void qtlynxet::watchRowCounts(const QAbstractItemModel &counted)
{
    connect(&counted, &QAbstractItemModel::rowsInserted, this, &qtlynxet::showRowsShown);
    connect(&counted, &QAbstractItemModel::rowsRemoved, this, &qtlynxet::showRowsShown);
    connect(&counted, &QAbstractItemModel::modelReset, this, &qtlynxet::showRowsShown);
    connect(&counted, &QAbstractItemModel::layoutChanged, this, &qtlynxet::showRowsShown);
}

const MySortFilterProxyModel &qtlynxet::shownProxy()
{
    switch (tabs->currentTab()) {
    case ViewTabs::Flows:
        return tabs->flowProxy();
    case ViewTabs::Hosts:
        return tabs->hostProxy();
    default:
        return proxy;
    }
}

void qtlynxet::showRowsShown()
{
    const MySortFilterProxyModel &shown = shownProxy();
    const QLocale locale;
    ui.rowsShown->setText(tr("%1 of %2 rows shown")
                              .arg(locale.toString(shown.rowCount()), locale.toString(shown.sourceModel()->rowCount())));
}

void qtlynxet::showTableMenu(const QPoint &position)
{
    const QString problem = rowFramesProblem();
    saveRowFramesAction->setEnabled(problem.isEmpty());
    saveRowFramesAction->setToolTip(problem.isEmpty() ? tr("The kept frames of this row's capture filter")
                                                      : problem);
    tableMenu->popup(ui.tableView->viewport()->mapToGlobal(position));
}

// The counting columns start hidden, Program shown; the header's menu shows
// and hides them.
void qtlynxet::setUpColumnMenu()
{
    QHeaderView *header = ui.tableView->horizontalHeader();
    columnMenu = new QMenu(this);
    columnMenu->setObjectName(QStringLiteral("columnMenu"));
    for (int column = PacketTableModel::FirstExtraColumn; column < PacketTableModel::ColumnCount; ++column) {
        const bool startsShown = column == PacketTableModel::ProgramColumn;
        ui.tableView->setColumnHidden(column, !startsShown);
        QAction *shown = columnMenu->addAction(model.headerData(column, Qt::Horizontal).toString());
        shown->setCheckable(true);
        shown->setChecked(startsShown);
        connect(shown, &QAction::toggled, this, [this, column](bool on) { showColumn(column, on); });
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &qtlynxet::showColumnMenu);
}

void qtlynxet::showColumnMenu(const QPoint &position)
{
    columnMenu->popup(ui.tableView->horizontalHeader()->mapToGlobal(position));
}

void qtlynxet::showColumn(int column, bool shown)
{
    QTableView *view = ui.tableView;
    if (shown == !view->isColumnHidden(column))
        return;
    view->setColumnHidden(column, !shown);
    if (shown && view->columnWidth(column) == 0)
        view->setColumnWidth(column, view->horizontalHeader()->sectionSizeHint(column));
    columnMenu->actions().at(column - PacketTableModel::FirstExtraColumn)->setChecked(shown);
}

// In the order shown.
QList<int> qtlynxet::shownColumns() const
{
    QList<int> shown;
    const QHeaderView *header = ui.tableView->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            shown << column;
    }
    return shown;
}

QList<int> qtlynxet::shownExtraColumns() const
{
    QList<int> extras = shownColumns();
    extras.removeIf([](int column) { return column < PacketTableModel::FirstExtraColumn; });
    return extras;
}

// A name given without an extension gets the chosen filter's, before the
// dialog asks whether to replace a file of that name.
QString qtlynxet::askWhereToSave(const QString &caption, const QString &filter)
{
    QFileDialog dialog(this, caption, QString(), filter + tr(";;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(extensionOf(filter));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog](const QString &chosen) { dialog.setDefaultSuffix(extensionOf(chosen)); });
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void qtlynxet::chooseCsvFile()
{
    const QString path = askWhereToSave(tr("Save the table"), tr("CSV files (*.csv)"));
    if (!path.isEmpty())
        saveTableAsCsv(path);
}

// Every row in the order shown, every shown column, cells as plain text; times
// carry their dates, which the table leaves out.
bool qtlynxet::saveTableAsCsv(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return saveFailed(path, file.errorString());
    if (tabs->currentTab() != ViewTabs::Conversations)
        tabs->writeCsv(file);
    else
        writeConversationsCsv(file);
    if (!file.commit())
        return saveFailed(path, file.errorString());
    updateStatusbar(false, tr("Saved %1").arg(path));
    return true;
}

void qtlynxet::writeConversationsCsv(QIODevice &file) const
{
    const QList<int> columns = shownColumns();
    QStringList fields;
    for (int column : columns)
        fields << exportedHeader(model, column);
    file.write(csvRecord(fields).toUtf8());
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const int sourceRow = proxy.mapToSource(proxy.index(row, 0)).row();
        fields.clear();
        for (int column : columns)
            fields << model.plainText(sourceRow, column, PacketTableModel::Times::WithDate);
        file.write(csvRecord(fields).toUtf8());
    }
}

bool qtlynxet::saveFailed(const QString &path, const QString &reason)
{
    updateStatusbar(true, tr("Cannot save %1: %2").arg(path, reason));
    return false;
}

void qtlynxet::chooseKeptFramesFile()
{
    const QString path = askWhereToSave(tr("Save the kept frames"), tr("pcap files (*.pcap)"));
    if (!path.isEmpty())
        saveKeptFrames(path);
}

// A copy, so that the kept frames can be saved again elsewhere: the whole
// records the file holds, and not a byte more.
bool qtlynxet::saveKeptFrames(const QString &path)
{
    if (capturing || starting || worker->isRunning())
        return saveFailed(path, tr("the frames are still being kept: stop the capture first"));
    const KeptFrames frames = worker->keptFrames();
    if (!keptFramesFile || frames.frames == 0)
        return saveFailed(path, tr("no frames were kept"));
    QFile kept(keptFramesFile->fileName());
    if (!kept.open(QIODevice::ReadOnly))
        return saveFailed(path, kept.errorString());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return saveFailed(path, file.errorString());
    constexpr qint64 chunkBytes = 1 << 20;
    for (qint64 left = qint64(frames.bytes); left > 0;) {
        const QByteArray chunk = kept.read(qMin(chunkBytes, left));
        if (chunk.isEmpty() || file.write(chunk) != chunk.size())
            return saveFailed(path, chunk.isEmpty() ? tr("%1 is shorter than its frames").arg(kept.fileName())
                                                    : file.errorString());
        left -= chunk.size();
    }
    if (!file.commit())
        return saveFailed(path, file.errorString());
    updateStatusbar(false, tr("Saved %1 frames to %2").arg(frames.frames).arg(path));
    return true;
}

// Its keys work whatever the menu last showed: the reason comes first.
void qtlynxet::chooseRowFramesFile(int modelRow)
{
    const QString problem = rowFramesProblem();
    if (!problem.isEmpty()) {
        updateStatusbar(true, tr("Cannot save this row's frames: %1").arg(problem));
        return;
    }
    const QString path = askWhereToSave(tr("Save this row's frames"), tr("pcap files (*.pcap)"));
    if (!path.isEmpty())
        saveRowFrames(modelRow, path);
}

QString qtlynxet::rowFramesProblem() const
{
    const QString missing = rowFrames.missingText();
    if (!missing.isEmpty())
        return missing;
    if (capturing || starting || worker->isRunning())
        return tr("the frames are still being kept: stop the capture first");
    if (!keptFramesFile || worker->keptFrames().frames == 0)
        return tr("no frames were kept: tick Keep Frames before a capture");
    if (rowFrames.isSaving())
        return tr("a row's frames are being saved");
    return {};
}

void qtlynxet::saveRowFrames(int modelRow, const QString &path)
{
    const QString problem = rowFramesProblem();
    if (!problem.isEmpty()) {
        saveFailed(path, problem);
        return;
    }
    const QString filter = model.captureFilter(modelRow);
    updateStatusbar(false, tr("Saving the frames of %1 to %2 …").arg(filter, path));
    rowFrames.save(keptFramesFile->fileName(), filter, path);
}

void qtlynxet::showRowFramesSaved(const QString &path, const RowFrames::Result &result)
{
    if (result.error.isEmpty())
        updateStatusbar(false, tr("Saved %1 frames to %2").arg(result.written).arg(path));
    else
        saveFailed(path, tr("%1 (%2 frames written)").arg(result.error).arg(result.written));
}

void qtlynxet::chooseDefaultInterface()
{
    if (!activeInterface.isEmpty())
        return;
    const std::unique_ptr<Netmon> engine = services.makeEngine();
    // An engine without its capture library picks no adapter either; a start
    // then reports the missing library instead.
    captureLibraryLoaded = engine->getLastError().empty();
    const std::string id = engine->getInterface();
    activeInterface = QString::fromLatin1(id.data(), static_cast<qsizetype>(id.size()));
    promiscuousMode = false;
}

void qtlynxet::disableWhatTheLibraryLacks()
{
    filterAvailable = worker->canFilterCaptures();
    useCaptureFilterAction->setEnabled(filterAvailable);
    tabs->setCanUseCaptureFilters(filterAvailable);
    // Frames are kept by this program, whatever the library's version.
    keepingAvailable = captureLibraryLoaded;
    const QString noLibrary = tr("The packet capture library libpcap was not found");
    if (!filterAvailable)
        ui.captureFilter->setToolTip(captureLibraryLoaded
                                         ? tr("This version of the packet capture library libpcap cannot filter "
                                              "captures (pcap_compile or pcap_setfilter is missing)")
                                         : noLibrary);
    if (!keepingAvailable) {
        ui.keepFrames->setToolTip(noLibrary);
        ui.keptFramesLimit->setToolTip(noLibrary);
    }
    lockCaptureOptions(false);
}

// While a run starts or captures, the options show what it uses.
void qtlynxet::lockCaptureOptions(bool locked)
{
    ui.captureFilter->setEnabled(filterAvailable && !locked);
    ui.keepFrames->setEnabled(keepingAvailable && !locked);
    ui.keptFramesLimit->setEnabled(keepingAvailable && !locked);
    ui.buttonSaveFrames->setEnabled(!locked && keptFramesFile && worker->keptFrames().frames > 0);
}

// Each run on an adapter keeps its own frames; the last run's are let go.
bool qtlynxet::prepareRunOnAdapter()
{
    const QString filter = filterAvailable ? ui.captureFilter->text().trimmed() : QString();
    const QString problem = controlCharacterProblem(filter);
    if (!problem.isEmpty()) {
        updateStatusbar(true, problem);
        return false;
    }
    worker->setCaptureFile(QString());
    worker->setCaptureFilter(filter);
    forgetKeptFrames();
    if (!keepingAvailable || !ui.keepFrames->isChecked()) {
        worker->keepFrames(QString(), 0);
        return true;
    }
    keptFramesFile = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(QStringLiteral("lynxet-XXXXXX.pcap")));
    if (!keptFramesFile->open()) {
        updateStatusbar(true, tr("Cannot keep frames in %1: %2").arg(QDir::tempPath(), keptFramesFile->errorString()));
        keptFramesFile.reset();
        return false;
    }
    keptFramesFile->close();
    worker->keepFrames(keptFramesFile->fileName(), quint64(ui.keptFramesLimit->value()) << 20);
    return true;
}

// The kept frames, their label and Save Frames belong to the run that kept them.
void qtlynxet::forgetKeptFrames()
{
    keptFramesFile.reset();
    ui.keptFramesStatus->clear();
    ui.keptFramesStatus->setStyleSheet(QString());
    ui.buttonSaveFrames->setEnabled(false);
}

// A click while the run is still starting stops it as soon as it has started:
// the stop flag holds until the run ends. No run starts before the last one
// has ended.
void qtlynxet::toggleCapture()
{
    if (worker->isRunning()) {
        requestStop();
        return;
    }
    if (capturing || starting)
        return; // the run has ended; its last signals are on their way
    if (activeInterface.isEmpty() && captureLibraryLoaded) {
        updateStatusbar(true, tr("No adapter chosen: pick one with the Adapter button"));
        return;
    }
    if (!prepareRunOnAdapter())
        return;
    // As a new capture closes the file in other tools: a file's rows and an
    // adapter's never share the table.
    if (!fileShown.isEmpty()) {
        modelClear();
        trafficPanel->showLiveCapture();
    }
    fileShown.clear();
    fileToReplay.clear();
    showCaptureInTitle(false);
    starting = true;
    ui.buttonInterfaces->setEnabled(false);
    lockCaptureOptions(true);
    programs.setLive(true);
    worker->start(QThread::InheritPriority);
}

// A file opened while a run goes on is read once that run has ended.
void qtlynxet::openCaptureFile(const QString &path)
{
    if (worker->isRunning()) {
        fileToOpenNext = path;
        requestStop();
        return;
    }
    readCaptureFile(path);
}

// The table shows one source at a time: a file's rows are dated by its frames.
void qtlynxet::readCaptureFile(const QString &path)
{
    modelClear();
    trafficPanel->showCaptureFile();
    forgetKeptFrames();
    fileShown = ThreadNetmon::sourceName(path);
    showCaptureInTitle(false);
    worker->setCaptureFile(path);
    programs.setLive(false);
    fileReadTime.start();
    starting = true;
    ui.buttonInterfaces->setEnabled(false);
    // A stream may wait long for its writer or its host, and Stop ends that
    // wait; it cannot be read again.
    const bool stream = path == QLatin1String("-") || isRemoteAddress(path.toStdString())
                        || Netmon::isStreamPath(path.toLocal8Bit().toStdString());
    fileToReplay = stream ? QString() : path;
    if (stream)
        showStartStopAs(true);
    worker->start(QThread::InheritPriority);
}

void qtlynxet::chooseCaptureFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a capture file"), QString(),
        tr("Capture files (*.pcap *.pcapng *.cap);;All files (*)"));
    if (!path.isEmpty())
        openCaptureFile(path);
}

void qtlynxet::dragEnterEvent(QDragEnterEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void qtlynxet::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    openCaptureFile(urls.first().toLocalFile());
}

// Also the end of a run that never started capturing (its error is shown).
// The end of a run reported after the next one started is not news.
void qtlynxet::workerFinished()
{
    if (worker->isRunning())
        return;
    starting = false;
    repeatStopTimer.stop();
    if (!capturing) {
        ui.buttonInterfaces->setEnabled(true);
        showStartStopAs(false);
    }
    lockCaptureOptions(false);
    showKeptFrames();
    replaySelectionOfFile();
    if (!fileToOpenNext.isEmpty())
        readCaptureFile(std::exchange(fileToOpenNext, QString()));
}

void qtlynxet::showStartStopAs(bool stops)
{
    ui.buttonStartStop->setText(stops ? tr("&Stop") : tr("&Start"));
}

void qtlynxet::showCaptureInTitle(bool running)
{
    if (!fileShown.isEmpty()) {
        setWindowTitle(tr("%1 — %2").arg(title, fileShown));
        return;
    }
    if (!running) {
        setWindowTitle(title);
        return;
    }
    const QString adapter = QString::fromLocal8Bit(activeInterface.toLatin1());
    setWindowTitle(promiscuousMode ? tr("%1 — %2 (promiscuous)").arg(title, adapter)
                                   : tr("%1 — %2").arg(title, adapter));
}

// The worker ends by itself: its reads wake up and its look-ups give up once
// the stop flag is set, so nothing is ever ended from outside. Nothing waits
// for it either: the run may be deep in the capture library (a long filter
// compiles for seconds), and its thread's end finishes the stop.
void qtlynxet::requestStop()
{
    updateStatusbar(false, QStringLiteral("Stopping ..."));
    worker->stopCapture();
    repeatStopTimer.start();
}

// A wake-up the capture library lost (one that came while its read was
// between checks) must not leave the run waiting for a frame on a quiet adapter.
void qtlynxet::repeatStopRequest()
{
    worker->stopCapture();
}

void qtlynxet::waitUntilTheWorkerEnds()
{
    worker->stopCapture();
    while (!worker->wait(repeatStopMs))
        worker->stopCapture();
}

void qtlynxet::setCaptureRunning()
{
    capturing = true;
    starting = false;
    showStartStopAs(true);
    ui.buttonInterfaces->setEnabled(false);
    showCaptureInTitle(true);
    counterTimer.start();
}

void qtlynxet::setCaptureStopped()
{
    capturing = false;
    showStartStopAs(false);
    ui.buttonInterfaces->setEnabled(true);
    showCaptureInTitle(false);
    counterTimer.stop();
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
    const QLocale locale;
    ui.packetCount->setText(locale.toString(counters.packets));
    ui.kbyteCount->setText(kilobytesText(counters, locale));
    ui.kbyteCount->setToolTip(tr("%1 bytes").arg(locale.toString(counters.bytes)));
    ui.droppedCount->setText(locale.toString(counters.dropped));
    ui.droppedCount->setStyleSheet(counters.dropped > 0 ? droppedStyle : QString());
    ui.skippedCount->setText(locale.toString(counters.skipped));
    const quint64 notShown = model.framesPastRowLimit();
    ui.notShownCount->setText(locale.toString(notShown));
    ui.notShownCount->setStyleSheet(notShown > 0 ? droppedStyle : QString());
    showKeptFrames();
    showFileProgress();
}

void qtlynxet::showKeptFrames()
{
    if (!keptFramesFile)
        return;
    const KeptFrames kept = worker->keptFrames();
    constexpr double bytesPerMegabyte = 1 << 20;
    QString text = tr("%1 frames kept (%2 MB)").arg(kept.frames).arg(double(kept.bytes) / bytesPerMegabyte, 0, 'f', 1);
    if (kept.writeError)
        text += tr(", %1 not kept: %2").arg(kept.notKept).arg(QString::fromLocal8Bit(std::strerror(kept.writeError)));
    else if (kept.notKept > 0)
        text += tr(", %1 not kept: the size limit was reached").arg(kept.notKept);
    ui.keptFramesStatus->setText(text);
    ui.keptFramesStatus->setStyleSheet(kept.notKept > 0 || kept.writeError ? droppedStyle : QString());
}

// Only for files that take a while; the status is the worker's until then.
void qtlynxet::showFileProgress()
{
    constexpr qint64 quietMs = 1000;
    if (!capturing || fileShown.isEmpty() || fileReadTime.elapsed() < quietMs)
        return;
    const FileProgress progress = worker->fileProgress();
    if (progress.size == 0)
        return;
    const quint64 percent = qMin<quint64>(99, progress.bytesRead * 100 / progress.size);
    updateStatusbar(false, tr("Reading %1 ... %2 %").arg(fileShown).arg(percent));
}

void qtlynxet::showNicSelectionDialog()
{
    NicSelection dialog(this, services);
    dialog.preselect(activeInterface, promiscuousMode);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString chosen = dialog.getSelectedInterface();
    promiscuousMode = dialog.enablePromiscuousMode->checkState() == Qt::Checked;
    if (isRemoteAddress(chosen.toStdString())) {
        emit sendPromiscuousMode(promiscuousMode);
        worker->setCaptureFilter(ui.captureFilter->text().trimmed());
        openCaptureFile(chosen);
        return;
    }
    activeInterface = chosen;
    emit sendActiveInterface(activeInterface);
    emit sendPromiscuousMode(promiscuousMode);
}

void qtlynxet::toggleUdp()
{
    proxy.setHideUdp(!ui.filterUDP->isChecked());
    tabs->setHideUdp(!ui.filterUDP->isChecked());
}

void qtlynxet::toggleTcp()
{
    proxy.setHideTcp(!ui.filterTCP->isChecked());
    tabs->setHideTcp(!ui.filterTCP->isChecked());
}

void qtlynxet::toggleIcmp()
{
    proxy.setHideIcmp(!ui.filterICMP->isChecked());
    tabs->setHideIcmp(!ui.filterICMP->isChecked());
}

void qtlynxet::toggleArp()
{
    proxy.setHideArp(!ui.filterARP->isChecked());
    tabs->setHideArp(!ui.filterARP->isChecked());
}

void qtlynxet::toggleOther()
{
    proxy.setHideOther(!ui.filterOther->isChecked());
    tabs->setHideOther(!ui.filterOther->isChecked());
}

void qtlynxet::search(const QString &text)
{
    proxy.setSearch(text);
    tabs->setSearch(text);
}

void qtlynxet::togglePortFilter(const QString &filter)
{
    proxy.setPortFilter(filter);
    tabs->setPortFilter(filter);
    portFilterFeedback->show(proxy.portFilterError());
}

void qtlynxet::setupModel()
{
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&model);
    proxy.setServiceNames(&serviceNames);
    model.numberOptions().setServiceNames(&serviceNames);
    QTableView *view = ui.tableView;
    view->setModel(&proxy);
    // At each paint the header asks its selection model, for each column,
    // whether every row is selected, which reads every row: a third of a
    // second once a million rows are. Rows are selected whole here, so the
    // header gets a selection of its own, which stays empty.
    view->horizontalHeader()->setSelectionModel(new QItemSelectionModel(&proxy, view->horizontalHeader()));
    view->verticalHeader()->hide();
    view->installEventFilter(this);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &qtlynxet::watchSelectedRows);
    view->setWordWrap(false);
    // Sizing a column to its contents looks at the rows on screen only, so
    // that its cost does not grow with the table.
    view->horizontalHeader()->setResizeContentsPrecision(0);
    view->horizontalHeader()->setStretchLastSection(true);
    sizeRowsToTheFont();
    sizeColumnsForAnEmptyTable();
    setUpColumnMenu();
    connect(&model, &QAbstractItemModel::rowsInserted, this, &qtlynxet::growColumnsToNewRows);
    for (QLabel *count : {ui.packetCount, ui.kbyteCount, ui.droppedCount, ui.skippedCount, ui.notShownCount})
        count->setText(QStringLiteral("0"));
    ui.droppedCount->setStyleSheet(QString());
    model.setRowLimit(ui.rowLimit->value());
}

// A direction cell holds the icon beside a line of text: the largest cell a
// row can have, whatever the table holds, so rows and the Dir column are sized
// from it once and no row needs measuring.
QSize qtlynxet::directionCellSize() const
{
    const QTableView *view = ui.tableView;
    QStyleOptionViewItem cell;
    cell.initFrom(view->viewport());
    cell.font = view->font();
    cell.fontMetrics = view->fontMetrics();
    cell.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    cell.text = twoWayText;
    const int smallIcon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    cell.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(smallIcon, smallIcon);
    const int grid = view->showGrid() ? 1 : 0;
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view) + QSize(grid, grid);
}

void qtlynxet::sizeRowsToTheFont()
{
    QHeaderView *rows = ui.tableView->verticalHeader();
    rows->setDefaultSectionSize(qMax(directionCellSize().height(), rows->minimumSectionSize()));
    rows->setSectionResizeMode(QHeaderView::Fixed);
}

// Columns start as wide as their headers, the Dir column as its cells, so
// that all of them fit beside each other; rows then only widen them.
void qtlynxet::sizeColumnsForAnEmptyTable()
{
    QTableView *view = ui.tableView;
    const QHeaderView *header = view->horizontalHeader();
    for (int column = 0; column < PacketTableModel::ColumnCount; ++column)
        view->setColumnWidth(column, header->sectionSizeHint(column));
    view->setColumnWidth(PacketTableModel::DirColumn,
                         qMax(directionCellSize().width(), header->sectionSizeHint(PacketTableModel::DirColumn)));
}

// Grows a column to what its rows on screen need, but only into the room the
// other columns leave (keeping the last one's own width), and to at most
// automaticWidthCharacters: no long text pushes the other columns out of
// sight. It never narrows a column, so a width the user chose by hand stays.
void qtlynxet::growColumnToContents(int column, int last)
{
    const QTableView *view = ui.tableView;
    const QAbstractItemView *cells = view;
    const QHeaderView *header = view->horizontalHeader();
    int others = qMax(cells->sizeHintForColumn(last), header->sectionSizeHint(last));
    for (int other = 0; other < header->count(); ++other) {
        if (other != column && other != last)
            others += view->columnWidth(other); // 0 when hidden
    }
    const int character = view->fontMetrics().averageCharWidth();
    const int room = qMax(view->viewport()->width() - others, roomAlwaysGivenCharacters * character);
    const int cap = qMin(automaticWidthCharacters * character, room);
    const int width = qMin(qMax(cells->sizeHintForColumn(column), header->sectionSizeHint(column)), cap);
    if (width > view->columnWidth(column))
        ui.tableView->setColumnWidth(column, width);
}

// Merges what the worker has captured, a slice at a time so that input and
// painting get their turn between slices. The rows change at once, in the
// order the frames were accepted; the view hears of them at the next tick.
void qtlynxet::takeCapturedRecords()
{
    const RecordQueue::Batch batch = worker->takeRecords(recordsPerSlice);
    for (const RecordQueue::AddressName &name : batch.names)
        model.nameAddress(name.address, name.text);
    if (batch.records.empty())
        return;
    for (const NetworkInformation &record : batch.records)
        trafficPanel->add(record, model.addItemToModel(record));
    showCounters();
    if (batch.more)
        QMetaObject::invokeMethod(this, &qtlynxet::takeCapturedRecords, Qt::QueuedConnection);
    if (!publishTimer.isActive())
        publishTimer.start();
}

void qtlynxet::publishMergedRows()
{
    model.publishChanges();
    tabs->captureViews().publishChanges();
}

// The Dir column is sized once; the last one shown stretches to the view's edge.
void qtlynxet::growColumnsToNewRows()
{
    const QHeaderView *header = ui.tableView->horizontalHeader();
    const int last = lastShownColumn();
    for (int column = 0; column < header->count(); ++column) {
        if (column != PacketTableModel::DirColumn && column != last && !header->isSectionHidden(column))
            growColumnToContents(column, last);
    }
}

int qtlynxet::lastShownColumn() const
{
    const QHeaderView *header = ui.tableView->horizontalHeader();
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            return column;
    }
    return -1;
}

// The table starts over, and so do its column widths.
void qtlynxet::modelClear()
{
    tabs->captureViews().resetAround([this] { model.clear(); });
    selectionReplay.cancel();
    trafficPanel->clear();
    worker->resetCounters();
    showCounters();
    sizeColumnsForAnEmptyTable();
}

bool qtlynxet::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::KeyPress
        || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return false;
    copySelectionToClipboard();
    return true;
}

// A second copy drops the first.
void qtlynxet::copySelectionToClipboard()
{
    copyJob.start(selectedModelRows(), shownExtraColumns());
}

void qtlynxet::watchSelectedRows()
{
    trafficPanel->watchRows(firstSelectedModelRows(SelectionTraffic::maxRows + 1));
    replaySelectionOfFile();
}

// Enough to tell whether there are more than most, whatever the selection holds.
std::vector<uint32_t> qtlynxet::firstSelectedModelRows(size_t most) const
{
    std::set<uint32_t> rows;
    for (const QItemSelectionRange &range : ui.tableView->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom() && rows.size() < most; ++row)
            rows.insert(uint32_t(proxy.mapToSource(proxy.index(row, 0)).row()));
    }
    return {rows.begin(), rows.end()};
}

// A file's frames are all in the table once its run has ended: the overlay
// then shows the selected rows over the whole file rather than since their
// selection.
void qtlynxet::replaySelectionOfFile()
{
    if (fileToReplay.isEmpty() || worker->isRunning()
        || trafficPanel->selection().watching() != SelectionTraffic::Watching::Rows)
        return;
    selectionReplay.start({fileToReplay, trafficPanel->selection().rows(), size_t(model.rowLimit()),
                           worker->counters().packets, TrafficPanel::graphBins});
}

// In the order of the selection's ranges, each from its top; read from the
// ranges, as asking the selection model for its rows checks every column of
// every row, which takes seconds for a million.
std::vector<int> qtlynxet::selectedModelRows() const
{
    const QItemSelectionModel *selection = ui.tableView->selectionModel();
    const int lastColumn = proxy.columnCount() - 1;
    std::vector<bool> taken(static_cast<size_t>(proxy.rowCount()));
    std::vector<int> rows;
    for (const QItemSelectionRange &range : selection->selection()) {
        const bool wholeRows = range.left() == 0 && range.right() == lastColumn;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (taken[size_t(row)] || !(wholeRows || selection->isRowSelected(row)))
                continue;
            taken[size_t(row)] = true;
            rows.push_back(proxy.mapToSource(proxy.index(row, 0)).row());
        }
    }
    return rows;
}

void qtlynxet::showCopyProgress(int rowsWritten, int rowsInAll)
{
    updateStatusbar(false, tr("Copying %1 rows ... %2 %").arg(rowsInAll).arg(qint64(rowsWritten) * 100 / rowsInAll));
}

// Only a copy that showed its progress says that it is done.
void qtlynxet::putCopyOnClipboard(const QString &text, int rows)
{
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
    if (rows > ConversationCopy::rowsPerSlice)
        updateStatusbar(false, tr("Copied %1 rows").arg(rows));
}
