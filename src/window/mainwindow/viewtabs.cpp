/*
 * Moves the conversation table into a tab widget and adds Flows and Hosts tabs. Each new tab is a
 * table view over its model from CaptureTables, seen through its own sort-filter proxy. One
 * context menu serves both views with Copy, Select All and the row commands, which act on the
 * current row of the shown view and are passed on as signals. Filter setters apply to both proxies
 * alike. Copying, CSV writing and row lookup map proxy rows back to model rows.
 */
#include "window/viewtabs.h"

#include "window/csvrecord.h"
#include "window/rowactions.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QKeyEvent>
#include <QMenu>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>

ViewTabs::ViewTabs(QTableView *conversations, CaptureTables &captureTables)
    : models(captureTables)
{
    QWidget *parent = conversations->parentWidget();
    tabWidget = new QTabWidget(parent);
    tabWidget->setObjectName(QStringLiteral("viewTabs"));
    tabWidget->setDocumentMode(true);
    // The parent's layout must be a grid. The tab widget takes the exact cell and span the table
    // held.
    auto *grid = qobject_cast<QGridLayout *>(parent->layout());
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(grid->indexOf(conversations), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(conversations);
    grid->addWidget(tabWidget, row, column, rowSpan, columnSpan);
    // Tabs are added in the order of the Tab values that currentTab casts from: Conversations,
    // then Flows, then Hosts.
    tabWidget->addTab(conversations, tr("Conversations"));
    menu = new QMenu(tabWidget);
    // The shortcut shows in the menu. A Copy key press in a view is caught by eventFilter instead.
    menu->addAction(tr("&Copy"), this, &ViewTabs::copySelection)->setShortcut(QKeySequence::Copy);
    menu->addAction(tr("Select &All"), this, [this] { views[shownIndex()]->selectAll(); })
        ->setShortcut(QKeySequence::SelectAll);
    // The reference fills each array slot. Font and minimum size come from the conversation table,
    // so all tabs look alike.
    for (QTableView *&view : views) {
        view = new QTableView(tabWidget);
        view->setFont(conversations->font());
        view->setMinimumSize(conversations->minimumSize());
    }
    views[0]->setObjectName(QStringLiteral("flowView"));
    views[1]->setObjectName(QStringLiteral("hostView"));
    setUpView(views[0], proxies[0], models.flowModel(), FlowColumn::FirstSeen);
    setUpView(views[1], proxies[1], models.hostModel(), HostColumn::FirstSeen);
    tabWidget->addTab(views[0], tr("Flows"));
    tabWidget->addTab(views[1], tr("Hosts"));
    addRowActions();
}

void ViewTabs::addRowActions()
{
    const RowActions actions = ::addRowActions(menu, {views[0], views[1]});
    // Each command finds the current model row of the shown view when triggered. It does nothing
    // when there is none (-1).
    const auto onCurrentRow = [this](QAction *action, auto ask) {
        connect(action, &QAction::triggered, this, [this, ask] {
            const int row = currentModelRow();
            if (row >= 0)
                ask(shownModel(), row);
        });
    };
    onCurrentRow(actions.filterToHost,
                 [this](const ViewTableModel &model, int row) { emit searchAsked(hostSearch(model.hostAddress(row))); });
    // Enabled on Flows only: a host's row has one address.
    onCurrentRow(actions.filterToConversation, [this](const ViewTableModel &, int row) {
        // Reads the flow model directly, which is right only because this command is disabled on
        // the Hosts tab.
        const FlowTableModel &flows = models.flowModel();
        emit searchAsked(conversationSearch(flows.hostAddress(row), flows.peerAddress(row)));
    });
    onCurrentRow(actions.copyCaptureFilter,
                 [this](const ViewTableModel &model, int row) { emit copyCaptureFilterAsked(model.captureFilter(row)); });
    onCurrentRow(actions.useCaptureFilter,
                 [this](const ViewTableModel &model, int row) { emit useCaptureFilterAsked(model.captureFilter(row)); });
    useCaptureFilterAction = actions.useCaptureFilter;
    filterToConversationAction = actions.filterToConversation;
    // The command stays enabled on Conversations, where currentModelRow gives -1, so it does
    // nothing there.
    connect(tabWidget, &QTabWidget::currentChanged, this,
            [this] { filterToConversationAction->setEnabled(currentTab() != Hosts); });
}

int ViewTabs::currentModelRow() const
{
    // The conversation table is not one of the views here, so no row is given for it.
    if (currentTab() == Conversations)
        return -1;
    const QModelIndex current = views[shownIndex()]->currentIndex();
    // The proxy row, shaped by sorting and filtering, is mapped back to the model row the models
    // understand.
    return current.isValid() ? proxies[shownIndex()].mapToSource(current).row() : -1;
}

void ViewTabs::setCanUseCaptureFilters(bool can)
{
    useCaptureFilterAction->setEnabled(can);
}

ViewTabs::~ViewTabs() = default;

// Rows are announced in batches, so sorting and filtering follow them;
// they open sorted by when they were first seen.
void ViewTabs::setUpView(QTableView *view, MySortFilterProxyModel &proxy, ViewTableModel &model, int firstSeenColumn)
{
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&model);
    view->setModel(&proxy);
    view->horizontalHeader()->setSelectionModel(new QItemSelectionModel(&proxy, view->horizontalHeader()));
    view->verticalHeader()->hide();
    // Each row is 4 pixels taller than a line of text.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setWordWrap(false);
    // Resizing to contents measures only the rows in view, which keeps it cheap on large tables.
    view->horizontalHeader()->setResizeContentsPrecision(0);
    view->horizontalHeader()->setStretchLastSection(true);
    // The indicator is set before sorting is enabled, so enabling it sorts by first seen, oldest
    // first.
    view->horizontalHeader()->setSortIndicator(firstSeenColumn, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    // Lets eventFilter take the Copy key in this view.
    view->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint &position) { menu->popup(view->viewport()->mapToGlobal(position)); });
}

ViewTabs::Tab ViewTabs::currentTab() const
{
    // Relies on tab indexes matching the Tab values.
    return static_cast<Tab>(tabWidget->currentIndex());
}

void ViewTabs::setCurrentTab(int tab)
{
    // Out-of-range values are ignored.
    if (tab >= Conversations && tab <= Hosts)
        tabWidget->setCurrentIndex(tab);
}

template <typename Setter>
void ViewTabs::setOnProxies(Setter set)
{
    for (MySortFilterProxyModel &proxy : proxies)
        set(proxy);
}

void ViewTabs::setHideUdp(bool hide)
{
    setOnProxies([hide](MySortFilterProxyModel &proxy) { proxy.setHideUdp(hide); });
}

void ViewTabs::setHideTcp(bool hide)
{
    setOnProxies([hide](MySortFilterProxyModel &proxy) { proxy.setHideTcp(hide); });
}

void ViewTabs::setHideIcmp(bool hide)
{
    setOnProxies([hide](MySortFilterProxyModel &proxy) { proxy.setHideIcmp(hide); });
}

void ViewTabs::setHideArp(bool hide)
{
    setOnProxies([hide](MySortFilterProxyModel &proxy) { proxy.setHideArp(hide); });
}

void ViewTabs::setHideOther(bool hide)
{
    setOnProxies([hide](MySortFilterProxyModel &proxy) { proxy.setHideOther(hide); });
}

void ViewTabs::setPortFilter(const QString &text)
{
    setOnProxies([&text](MySortFilterProxyModel &proxy) { proxy.setPortFilter(text); });
}

void ViewTabs::setSearch(const QString &text)
{
    setOnProxies([&text](MySortFilterProxyModel &proxy) { proxy.setSearch(text); });
}

void ViewTabs::setServiceNames(const ServiceNames *names)
{
    setOnProxies([names](MySortFilterProxyModel &proxy) { proxy.setServiceNames(names); });
    models.flowModel().numberOptions().setServiceNames(names);
    models.hostModel().numberOptions().setServiceNames(names);
}

void ViewTabs::setShowServiceNames(bool show)
{
    models.flowModel().numberOptions().setShowServiceNames(show);
    models.hostModel().numberOptions().setShowServiceNames(show);
}

void ViewTabs::setShowUnits(bool show)
{
    models.flowModel().numberOptions().setShowUnits(show);
    models.hostModel().numberOptions().setShowUnits(show);
}

int ViewTabs::shownIndex() const
{
    // Conversations maps to 0, the same as Flows, so callers check the tab first where that
    // matters.
    return currentTab() == Hosts ? 1 : 0;
}

const ViewTableModel &ViewTabs::shownModel() const
{
    return *static_cast<const ViewTableModel *>(proxies[shownIndex()].sourceModel());
}

// In the order shown; rows are selected whole.
QString ViewTabs::selectionText() const
{
    const QTableView *view = views[shownIndex()];
    const MySortFilterProxyModel &proxy = proxies[shownIndex()];
    std::vector<int> rows;
    // Rows are gathered from every selection range. Sorting and removing duplicates puts them in
    // view order, so ranges 5–6 and 2–3 give 2, 3, 5, 6.
    for (const QItemSelectionRange &range : view->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int &row : rows)
        row = proxy.mapToSource(proxy.index(row, 0)).row();
    return shownModel().tabSeparatedText(rows);
}

void ViewTabs::writeCsv(QIODevice &file) const
{
    const ViewTableModel &model = shownModel();
    const MySortFilterProxyModel &proxy = proxies[shownIndex()];
    QStringList fields;
    // The header lists every model column, whether or not the view hides it.
    for (int column = 0; column < model.columnCount(); ++column)
        fields << model.headerData(column, Qt::Horizontal).toString();
    file.write(csvRecord(fields).toUtf8());
    // Rows are written in the proxy's order, so only rows passing the filters appear, sorted as
    // shown.
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const int sourceRow = proxy.mapToSource(proxy.index(row, 0)).row();
        fields.clear();
        for (int column = 0; column < model.columnCount(); ++column)
            fields << model.plainText(sourceRow, column, TimeStyle::WithDate);
        file.write(csvRecord(fields).toUtf8());
    }
}

void ViewTabs::copySelection()
{
    // Copy does nothing on the Conversations tab.
    if (currentTab() != Conversations)
        QApplication::clipboard()->setText(selectionText(), QClipboard::Clipboard);
}

bool ViewTabs::eventFilter(QObject *, QEvent *event)
{
    // Consuming the key press (true) keeps the view's own copy handling from running as well. Any
    // other event goes on to the view.
    if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
        return false;
    copySelection();
    return true;
}
