#pragma once

#include "filtermodel/mysortfilterproxymodel.h"
#include "records/records.h"
#include "window/captureviews.h"

#include <QObject>
#include <QString>

#include <vector>

class QIODevice;
class QAction;
class QMenu;
class QTabWidget;
class QTableView;

// The tabs above the table: Conversations (the window's own table, placed in
// the first tab as it stands), Flows and Hosts, each of the latter two with
// its view and proxy. The protocol switches, the port filter and the search act on
// Flows and Hosts through the setters here; Ctrl+C and the context menu copy
// their selected rows; the menu also acts on the current row (rowactions.h).
class ViewTabs : public QObject
{
    Q_OBJECT

public:
    enum Tab { Conversations, Flows, Hosts };

    // Takes the conversations view's place in its parent's grid layout; the
    // tabs are the parent's children.
    // The Flows and Hosts tabs show the capture's tables.
    ViewTabs(QTableView *conversations, CaptureTables &captureTables);
    ~ViewTabs() override;

    QTabWidget *tabs() const { return tabWidget; }
    Tab currentTab() const;
    void setCurrentTab(int tab);
    QTableView *flowView() const { return views[0]; }
    QTableView *hostView() const { return views[1]; }
    MySortFilterProxyModel &flowProxy() { return proxies[0]; }
    MySortFilterProxyModel &hostProxy() { return proxies[1]; }
    CaptureViews &captureViews() { return models; }

    void setHideUdp(bool hide);
    void setHideTcp(bool hide);
    void setHideIcmp(bool hide);
    void setHideArp(bool hide);
    void setHideOther(bool hide);
    void setPortFilter(const QString &text);
    void setSearch(const QString &text);
    void setServiceNames(const ServiceNames *names);
    void setShowServiceNames(bool show);
    void setShowUnits(bool show);

    // Of the Flows or Hosts tab shown: the selected rows, tab-separated with a
    // header, in the order shown.
    QString selectionText() const;
    // Of the Flows or Hosts tab shown: every row in the order shown, every
    // column, times as ISO 8601 local dates and times.
    void writeCsv(QIODevice &file) const;
    void setCanUseCaptureFilters(bool can);

signals:
    // From the actions on the current row of the Flows or Hosts tab.
    void searchAsked(const QString &text);
    void copyCaptureFilterAsked(const QString &filter);
    void useCaptureFilterAsked(const QString &filter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpView(QTableView *view, MySortFilterProxyModel &proxy, ViewTableModel &model, int firstSeenColumn);
    int shownIndex() const; // 0 for Flows, 1 for Hosts
    const ViewTableModel &shownModel() const;
    void copySelection();
    void addRowActions();
    // -1: none.
    int currentModelRow() const;
    template <typename Setter>
    void setOnProxies(Setter set);

    CaptureViews models;
    MySortFilterProxyModel proxies[2];
    QTableView *views[2] = {};
    QTabWidget *tabWidget = nullptr;
    QMenu *menu = nullptr;
    QAction *useCaptureFilterAction = nullptr;
    QAction *filterToConversationAction = nullptr;
};
