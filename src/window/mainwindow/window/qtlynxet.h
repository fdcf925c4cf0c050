#pragma once

#include "display/servicenames.h"
#include "filtermodel/mysortfilterproxymodel.h"
#include "records/records.h"
#include "ui_qtlynxet.h"
#include "window/conversationcopy.h"
#include "window/packettablemodel.h"
#include "window/programattribution.h"
#include "window/rowframes.h"
#include "window/selectionreplay.h"
#include "worker/captureservices.h"

#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>

#include <memory>
#include <vector>

class PortFilterFeedback;
class ViewTabs;
class ThreadNetmon;
class TrafficPanel;

// The main window: starts and stops the capture worker, merges what it sends
// into the conversation table and shows its progress.
class qtlynxet : public QMainWindow
{
    Q_OBJECT

public:
    explicit qtlynxet(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    // The seam behind the public constructor: where engines and resolvers come from.
    qtlynxet(const CaptureServices &services, QWidget *parent = nullptr,
             Qt::WindowFlags flags = {});
    ~qtlynxet() override;

    const Ui::qtlynxetClass &form() const { return ui; }
    PacketTableModel &packetModel() { return model; }
    MySortFilterProxyModel &proxyModel() { return proxy; }
    ViewTabs &viewTabs() { return *tabs; }
    TrafficPanel &traffic() { return *trafficPanel; }
    QString activeInterfaceId() const { return activeInterface; }
    bool promiscuousModeChosen() const { return promiscuousMode; }
    // Reads a capture file into a cleared table, as Start reads the adapter;
    // the run ends by itself at the end of the file.
    void openCaptureFile(const QString &path);
    // Shows or hides one of the counting columns, as the header's menu does.
    void showColumn(int column, bool shown);
    // Writes every row in the order shown, every shown column, times as ISO
    // 8601 local dates and times; false (and the reason on the status bar)
    // when the file cannot be written.
    bool saveTableAsCsv(const QString &path);
    // Writes the frames kept by the last run on an adapter as a pcap file;
    // false (and the reason on the status bar) when there are none or the
    // file cannot be written.
    bool saveKeptFrames(const QString &path);
    // Writes the kept frames the row's capture filter matches to a pcap
    // file, off this thread; the status bar says how many when it is done,
    // or why nothing was saved.
    void saveRowFrames(int modelRow, const QString &path);
    // Takes the adapter (when it is still there), filters, columns, sort
    // order and geometry from the last window that did this, and stores them
    // for the next one when this window ends.
    void restoreSettings();
    // For a process about to exit without destroying the window (freeing a
    // large table takes seconds): stores the settings, asks the run to stop
    // and gives it about 1.5 s to end, and removes the kept frames' file.
    void finishBeforeExit();

signals:
    void sendActiveInterface(const QString &id);
    void sendPromiscuousMode(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void takeCapturedRecords();
    void publishMergedRows();
    void showCounters();
    void showFileProgress();
    void toggleCapture();
    void modelClear();
    void updateStatusbar(const StatusbarMessage &message);
    void updateStatusbar(bool error, const QString &text);
    void setCaptureRunning();
    void setCaptureStopped();
    void showNicSelectionDialog();
    void toggleUdp();
    void toggleTcp();
    void toggleIcmp();
    void toggleArp();
    void toggleOther();
    void search(const QString &text);
    void showRowsShown();
    void togglePortFilter(const QString &filter);
    void workerFinished();
    void repeatStopRequest();
    void chooseCaptureFile();
    void showTableMenu(const QPoint &position);
    void growColumnsToNewRows();
    void showColumnMenu(const QPoint &position);
    void chooseCsvFile();
    void chooseKeptFramesFile();
    void watchSelectedRows();

private:
    void setUpConnections();
    void chooseDefaultInterface();
    void disableWhatTheLibraryLacks();
    bool prepareRunOnAdapter();
    void lockCaptureOptions(bool locked);
    void forgetKeptFrames();
    void showKeptFrames();
    QString askWhereToSave(const QString &caption, const QString &filter);
    bool saveFailed(const QString &path, const QString &reason);
    void writeConversationsCsv(QIODevice &file) const;
    void requestStop();
    void waitUntilTheWorkerEnds();
    void readCaptureFile(const QString &path);
    void setupModel();
    void setUpShortcutsAndMenu();
    void setUpViewMenu();
    QAction *addViewOption(QMenu *menu, const QString &text, const QString &name);
    void watchRowCounts(const QAbstractItemModel &model);
    const MySortFilterProxyModel &shownProxy();
    QSize directionCellSize() const;
    void sizeRowsToTheFont();
    void sizeColumnsForAnEmptyTable();
    void growColumnToContents(int column, int last);
    int lastShownColumn() const;
    void showStartStopAs(bool stops);
    void showCaptureInTitle(bool running);
    void copySelectionToClipboard();
    void addRowActions();
    int currentModelRow() const;
    void filterToHostOf(int modelRow);
    void filterToConversationOf(int modelRow);
    void copyCaptureFilterOf(int modelRow);
    void copyCaptureFilter(const QString &filter);
    void useCaptureFilterOf(int modelRow);
    void chooseRowFramesFile(int modelRow);
    QString rowFramesProblem() const;
    void showRowFramesSaved(const QString &path, const RowFrames::Result &result);
    std::vector<int> selectedModelRows() const;
    std::vector<uint32_t> firstSelectedModelRows(size_t most) const;
    void replaySelectionOfFile();
    void showCopyProgress(int rowsWritten, int rowsInAll);
    void putCopyOnClipboard(const QString &text, int rows);
    static QSettings settings();
    void saveSettings() const;
    QList<QCheckBox *> settingBoxes() const;
    void restoreAdapter(const QByteArray &id, bool promiscuous);
    void restoreGeometryOnAScreen(const QByteArray &geometry);
    bool liesOnAScreen() const;
    void setUpColumnMenu();
    QList<int> shownColumns() const;
    QList<int> shownExtraColumns() const;

    Ui::qtlynxetClass ui;
    CaptureServices services;
    QString activeInterface;
    bool promiscuousMode = false;
    bool captureLibraryLoaded = true;
    bool capturing = false;
    // From a start until the run reports running or its thread ends: a click
    // then stops the run rather than starting another.
    bool starting = false;
    bool remembers = false;
    QString title;
    std::unique_ptr<PortFilterFeedback> portFilterFeedback;
    QMenu *tableMenu = nullptr;
    QAction *useCaptureFilterAction = nullptr;
    QAction *saveRowFramesAction = nullptr;
    RowFrames rowFrames;
    QMenu *columnMenu = nullptr;
    TrafficPanel *trafficPanel = nullptr;
    std::unique_ptr<ThreadNetmon> worker;
    ServiceNames serviceNames = ServiceNames::fromFile();
    QAction *serviceNamesOption = nullptr;
    QAction *unitsOption = nullptr;
    CaptureTables tables;
    PacketTableModel model{tables};
    MySortFilterProxyModel proxy;
    std::unique_ptr<ViewTabs> tabs;
    ProgramAttribution programs{tables};
    ConversationCopy copyJob{model};
    QTimer publishTimer;
    QTimer counterTimer;
    // The file the table shows, while it is read and after; empty for an adapter.
    QString fileShown;
    // The capture file the table shows, when it can be read again; else empty.
    QString fileToReplay;
    SelectionReplay selectionReplay{services};
    QElapsedTimer fileReadTime;
    QTimer rateTimer;
    QTimer repeatStopTimer;
    // Read once the run being stopped has ended.
    QString fileToOpenNext;
    // The frames the last run on an adapter kept, while it ran and after.
    std::unique_ptr<QTemporaryFile> keptFramesFile;
    bool filterAvailable = false;
    bool keepingAvailable = false;
};
