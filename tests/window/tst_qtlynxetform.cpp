/*
 * Checks the main window's form as its generated setup code builds it, widget by widget and
 * property by property. Most slots build a FormWindow, which runs only setupUi, so what they see
 * is what the form itself sets. The title test and the close test build the real window instead.
 * The widget test is data-driven: each row's tag is an object name, and cellOf and visibleText
 * turn the found widget into a comparable grid cell and shown text. RecordingTranslator is
 * installed around one form's construction to record every text the form asks to have translated.
 */
#include "window/qtlynxet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMap>
#include <QSet>
#include <QTest>
#include <QTranslator>

namespace {

// Position and span in the form's top-level grid, as QGridLayout::getItemPosition reports them;
// the defaults mark a widget that is not one of that grid's items, so such a widget compares equal
// to a default-constructed cell.
struct GridCell
{
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
    // Needed by QCOMPARE; all four fields must match, so a wrong span fails as surely as a wrong
    // row.
    bool operator==(const GridCell &o) const
    {
        return row == o.row && column == o.column && rowSpan == o.rowSpan && columnSpan == o.columnSpan;
    }
};

// The maximum size of a widget nothing limits; rows whose maximum is not set by the form expect
// this.
const QSize anySize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

// The form alone on a bare main window, so that what the window's controller
// does after set-up (ticking boxes, filling counters) stays out of the picture.
class FormWindow : public QMainWindow
{
public:
    FormWindow() { ui.setupUi(this); }
    // The reference is const but the generated pointers it holds are not, so tests can still
    // change widgets, as the tab-order test does by enabling buttonSaveFrames.
    const Ui::qtlynxetClass &form() const { return ui; }

private:
    Ui::qtlynxetClass ui;
};

// Only the form's gridLayout is searched; indexOf gives -1 for a widget that is not one of its own
// items (a check box inside a group box, say), and then the default cell is returned.
GridCell cellOf(const FormWindow &window, QWidget *widget)
{
    QGridLayout *grid = window.form().gridLayout;
    const int index = grid->indexOf(widget);
    GridCell cell;
    if (index >= 0)
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

// Group boxes keep their text in "title", other widgets in "text"; a widget with neither property,
// such as the table, gives an empty string. For a spin box "text" is the whole shown string, so
// rowLimit reads "table of up to 2000000 rows".
QString visibleText(const QWidget *widget)
{
    return widget->property(widget->inherits("QGroupBox") ? "title" : "text").toString();
}

// Answers every look-up with a marked text and remembers what was asked.
class RecordingTranslator : public QTranslator
{
public:
    // Every request is recorded as "context|source". Only requests in the form's context that
    // carry a disambiguation go into withComment. The answer wraps the source in angle brackets,
    // e.g. "&Close" comes back as "<&Close>", so a test can tell translated text from raw text.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int) const override
    {
        if (disambiguation && qstrcmp(context, "qtlynxetClass") == 0)
            withComment.insert(QString::fromUtf8(sourceText));
        asked.insert(QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(sourceText));
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }

    // Mutable because translate is a const override.
    mutable QSet<QString> asked;
    // Expected to stay empty: no form text may carry a disambiguation comment.
    mutable QSet<QString> withComment;
};

// Counts close events, then hands each one on, so the real window still handles it as usual.
class ClosingWindow : public qtlynxet
{
public:
    int closeEvents = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closeEvents;
        qtlynxet::closeEvent(event);
    }
};

// The row tag is the widget's object name; the values are streamed positionally, so their order
// must match the addColumn order in widget_data.
void addWidget(const char *name, const char *className, const char *parentName, QRect geometry, GridCell cell,
               const QString &text, QSize minimum, QSize maximum)
{
    QTest::newRow(name) << QString::fromLatin1(className) << QString::fromLatin1(parentName) << geometry << cell << text
                        << minimum << maximum;
}

} // namespace

// Both types are used in QTest data columns and QFETCH, which require them to be registered
// metatypes.
Q_DECLARE_METATYPE(GridCell)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class tst_QtlynxetForm : public QObject
{
    Q_OBJECT

private slots:
    void widget_data();
    void widget();
    void fonts();
    void tableVerticalHeader();
    void filterPortsToolTipAndEmptyText();
    void checkBoxesStartUnchecked();
    void buttonCloseSizePolicy();
    void menuBarIsEmptyAndDisabled();
    void toolBarIsEmptyDisabledAndOnTop();
    void statusBarHasEmptyStyleSheet();
    void windowTitleSizeAndName();
    void mnemonicsAreUnique();
    void buttonToolTipsNameTheShortcuts();
    void tabOrderFollowsTheScreen_data();
    void tabOrderFollowsTheScreen();
    void everyTextIsTranslatedInFormContext();
    void closeButtonClosesWindow();
};

void tst_QtlynxetForm::widget_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null when placed by the grid
    QTest::addColumn<GridCell>("cell");  // row -1 when not in the grid
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    // A null rect skips the geometry check, a default cell means "not in the grid" and a zero size
    // means "no minimum".
    const QRect inGrid;
    const GridCell free;
    const QSize none(0, 0);
    addWidget("centralWidget", "QWidget", "qtlynxetClass", inGrid, free, QString(), none, anySize);
    addWidget("labelSearch", "QLabel", "centralWidget", inGrid, free, "Searc&h:", none, anySize);
    addWidget("searchBox", "QLineEdit", "centralWidget", inGrid, free, QString(), none, anySize);
    addWidget("rowsShown", "QLabel", "centralWidget", inGrid, free, QString(), none, anySize);
    // The table fills column 0 over rows 1 to 5. Column 1 stacks groupBox over rows 0–1,
    // groupBox_3 over rows 2–3, groupBox_2 in row 4 and buttonClose in row 5.
    addWidget("tableView", "QTableView", "centralWidget", inGrid, GridCell{1, 0, 5, 1}, QString(), QSize(720, 0),
              anySize);
    addWidget("groupBox", "QGroupBox", "centralWidget", inGrid, GridCell{0, 1, 2, 1}, "Display Filter", QSize(120, 233),
              QSize(QWIDGETSIZE_MAX, 350));
    // The check boxes sit at fixed positions inside their group box rather than in a layout, so
    // their cell is free and their geometry is compared exactly.
    addWidget("filterUDP", "QCheckBox", "groupBox", QRect(20, 30, 51, 17), free, "&UDP", none, anySize);
    addWidget("filterTCP", "QCheckBox", "groupBox", QRect(20, 53, 51, 17), free, "&TCP", none, anySize);
    addWidget("filterICMP", "QCheckBox", "groupBox", QRect(20, 76, 61, 17), free, "IC&MP", none, anySize);
    addWidget("filterARP", "QCheckBox", "groupBox", QRect(20, 100, 51, 17), free, "A&RP", none, anySize);
    addWidget("filterOther", "QCheckBox", "groupBox", QRect(20, 123, 61, 17), free, "&Other", none, anySize);
    addWidget("resolveIP", "QCheckBox", "groupBox", QRect(20, 153, 91, 17), free, "Resolve &IPs", none, anySize);
    addWidget("label_3", "QLabel", "groupBox", QRect(20, 183, 46, 13), free, "&Port(s):", none, anySize);
    addWidget("filterPorts", "QLineEdit", "groupBox", QRect(20, 203, 71, 20), free, QString(), none, anySize);
    addWidget("portFilterProblem", "QLabel", "groupBox", QRect(20, 227, 71, 16), free, QString(), none, anySize);
    addWidget("groupBox_3", "QGroupBox", "centralWidget", inGrid, GridCell{2, 1, 2, 1}, "Control", QSize(0, 120),
              QSize(QWIDGETSIZE_MAX, 130));
    addWidget("buttonStartStop", "QPushButton", "groupBox_3", QRect(15, 25, 91, 23), free, "&Start", none, anySize);
    addWidget("buttonClear", "QPushButton", "groupBox_3", QRect(15, 55, 91, 23), free, "C&lear", none, anySize);
    addWidget("buttonInterfaces", "QPushButton", "groupBox_3", QRect(15, 85, 91, 23), free, "&Adapter ...", none,
              anySize);
    addWidget("groupBox_2", "QGroupBox", "centralWidget", inGrid, GridCell{4, 1, 1, 1}, "Statistics", QSize(0, 280),
              anySize);
    addWidget("label", "QLabel", "groupBox_2", QRect(20, 30, 91, 16), free, "Total Packets:", none, anySize);
    // The counters start with their own object names as text until something fills them.
    addWidget("packetCount", "QLabel", "groupBox_2", QRect(30, 50, 71, 16), free, "packetCount", none, anySize);
    addWidget("label_2", "QLabel", "groupBox_2", QRect(20, 80, 91, 16), free, "Total KBytes:", none, anySize);
    addWidget("kbyteCount", "QLabel", "groupBox_2", QRect(30, 100, 71, 16), free, "kbyteCount", none, anySize);
    addWidget("labelDropped", "QLabel", "groupBox_2", QRect(20, 130, 91, 16), free, "Dropped:", none, anySize);
    addWidget("droppedCount", "QLabel", "groupBox_2", QRect(30, 150, 71, 16), free, "droppedCount", none, anySize);
    addWidget("labelSkipped", "QLabel", "groupBox_2", QRect(20, 180, 91, 16), free, "Skipped:", none, anySize);
    addWidget("skippedCount", "QLabel", "groupBox_2", QRect(30, 200, 71, 16), free, "skippedCount", none, anySize);
    addWidget("labelNotShown", "QLabel", "groupBox_2", QRect(20, 230, 91, 16), free, "Not shown:", none, anySize);
    addWidget("notShownCount", "QLabel", "groupBox_2", QRect(30, 250, 71, 16), free, "notShownCount", none, anySize);
    addWidget("labelCaptureFilter", "QLabel", "centralWidget", inGrid, free, "Capture &filter:", none, anySize);
    addWidget("captureFilter", "QLineEdit", "centralWidget", inGrid, free, QString(), none, anySize);
    addWidget("keepFrames", "QCheckBox", "centralWidget", inGrid, free, "&Keep frames", none, anySize);
    addWidget("keptFramesLimit", "QSpinBox", "centralWidget", inGrid, free, "up to 256 MB", none, anySize);
    addWidget("buttonSaveFrames", "QPushButton", "centralWidget", inGrid, free, "Sa&ve Frames ...", none, anySize);
    addWidget("keptFramesStatus", "QLabel", "centralWidget", inGrid, free, QString(), none, anySize);
    addWidget("rowLimit", "QSpinBox", "centralWidget", inGrid, free, "table of up to 2000000 rows", none, anySize);
    // The maximum width stays below the minimum width, as the form says.
    addWidget("buttonClose", "QPushButton", "centralWidget", inGrid, GridCell{5, 1, 1, 1}, "&Close", QSize(80, 0),
              QSize(60, QWIDGETSIZE_MAX));
    // Only the menu bar among the bars has a fixed geometry; the null rects below skip the check
    // for the tool bar and status bar.
    addWidget("menuBar", "QMenuBar", "qtlynxetClass", QRect(0, 0, 880, 22), free, QString(), none, anySize);
    addWidget("mainToolBar", "QToolBar", "qtlynxetClass", QRect(), free, QString(), none, anySize);
    addWidget("statusBar", "QStatusBar", "qtlynxetClass", QRect(), free, QString(), none, anySize);
}

void tst_QtlynxetForm::widget()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(GridCell, cell);
    QFETCH(QString, text);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    FormWindow window;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // findChildren searches the whole tree, so exactly one match also proves that the name is
    // unique in the window.
    const QList<QWidget *> matches = window.findChildren<QWidget *>(name);
    QCOMPARE(matches.size(), 1);
    QWidget *widget = matches.first();

    // The most-derived class name must match, so a subclass in the form would fail here.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(cellOf(window, widget), cell);
    // Layout-placed widgets get their geometry only when shown, so only absolutely placed widgets
    // are compared.
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(visibleText(widget), text);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
    // Saving kept frames waits for a run that kept some.
    const bool disabled = name == QLatin1String("menuBar") || name == QLatin1String("mainToolBar")
        || name == QLatin1String("buttonSaveFrames");
    QCOMPARE(widget->isEnabled(), !disabled);
}

void tst_QtlynxetForm::fonts()
{
    FormWindow window;
    // The table uses 8-point text and the status bar 9-point text.
    QCOMPARE(window.form().tableView->font().pointSize(), 8);
    QCOMPARE(window.form().statusBar->font().pointSize(), 9);
}

void tst_QtlynxetForm::tableVerticalHeader()
{
    FormWindow window;
    // Sets the smallest row height the table's vertical header allows.
    QCOMPARE(window.form().tableView->verticalHeader()->minimumSectionSize(), 17);
}

void tst_QtlynxetForm::filterPortsToolTipAndEmptyText()
{
    FormWindow window;
    QCOMPARE(window.form().filterPorts->toolTip(),
             QStringLiteral("Ports, port ranges (1000-2000) or ICMP message names to be displayed, separated by commas"));
    // The port filter starts empty, so no display filter applies at start.
    QVERIFY(window.form().filterPorts->text().isEmpty());
}

void tst_QtlynxetForm::checkBoxesStartUnchecked()
{
    FormWindow window;
    const QList<QCheckBox *> boxes = window.findChildren<QCheckBox *>();
    // Seven boxes: the five protocol filters, resolveIP and keepFrames. The recursive search means
    // an extra box anywhere fails the count.
    QCOMPARE(boxes.size(), 7);
    for (const QCheckBox *box : boxes)
        QVERIFY2(box->checkState() == Qt::Unchecked, qPrintable(box->objectName()));
}

void tst_QtlynxetForm::buttonCloseSizePolicy()
{
    FormWindow window;
    const QPushButton *button = window.form().buttonClose;
    const QSizePolicy policy = button->sizePolicy();
    QCOMPARE(policy.horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(policy.verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);
    // Compared with a default push button, not a fixed value, so only a change from the default
    // fails.
    QCOMPARE(policy.hasHeightForWidth(), QPushButton().sizePolicy().hasHeightForWidth());
    QCOMPARE(button->layoutDirection(), Qt::LeftToRight);
}

void tst_QtlynxetForm::menuBarIsEmptyAndDisabled()
{
    FormWindow window;
    const QMenuBar *menuBar = window.form().menuBar;
    // menuBar() returning the form's bar shows that setupUi installed it as the window's menu bar.
    QCOMPARE(window.menuBar(), menuBar);
    QVERIFY(!menuBar->isEnabled());
    QVERIFY(menuBar->actions().isEmpty());
    // No menus hang under the bar, even ones not added as actions.
    QVERIFY(menuBar->findChildren<QMenu *>().isEmpty());
}

void tst_QtlynxetForm::toolBarIsEmptyDisabledAndOnTop()
{
    FormWindow window;
    QToolBar *toolBar = window.form().mainToolBar;
    QVERIFY(!toolBar->isEnabled());
    QVERIFY(toolBar->actions().isEmpty());
    QCOMPARE(window.toolBarArea(toolBar), Qt::TopToolBarArea);
    // Exactly one tool bar exists in the window.
    QCOMPARE(window.findChildren<QToolBar *>().size(), 1);
}

void tst_QtlynxetForm::statusBarHasEmptyStyleSheet()
{
    FormWindow window;
    // The window's status bar is the form's, so messages and style sheets set on it show.
    QCOMPARE(window.statusBar(), window.form().statusBar);
    QVERIFY(window.form().statusBar->styleSheet().isEmpty());
    QVERIFY(window.form().statusBar->currentMessage().isEmpty());
}

void tst_QtlynxetForm::windowTitleSizeAndName()
{
    // The real window, not the bare form, so these values must still hold after its constructor
    // has run.
    qtlynxet window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Lynxet+"));
    QCOMPARE(window.size(), QSize(880, 577));
    QCOMPARE(window.objectName(), QStringLiteral("qtlynxetClass"));
    QCOMPARE(window.centralWidget(), window.form().centralWidget);
    QVERIFY(!window.parentWidget());
    // Compared with a default main window, so any added or removed flag fails.
    QCOMPARE(window.windowFlags(), QMainWindow().windowFlags());
}

// Each Alt+letter reaches one control; the port label's letter moves the
// focus to the port field.
void tst_QtlynxetForm::mnemonicsAreUnique()
{
    FormWindow window;
    QMap<QString, QStringList> owners;
    // QKeySequence::mnemonic takes the letter after '&' as Alt+letter; for example "Searc&h:"
    // gives Alt+H. Widgets with no '&' give an empty sequence and are skipped. Collecting names
    // per key exposes clashes: two owners of one letter make a two-name list, which fails the
    // comparison.
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        const QKeySequence keys = QKeySequence::mnemonic(visibleText(widget));
        if (!keys.isEmpty())
            owners[keys.toString(QKeySequence::PortableText)] << widget->objectName();
    }
    // Fifteen keys, each owned by exactly one widget.
    const QMap<QString, QStringList> expected = {
        {"Alt+S", {"buttonStartStop"}}, {"Alt+L", {"buttonClear"}},  {"Alt+A", {"buttonInterfaces"}},
        {"Alt+C", {"buttonClose"}},     {"Alt+U", {"filterUDP"}},    {"Alt+T", {"filterTCP"}},
        {"Alt+M", {"filterICMP"}},      {"Alt+R", {"filterARP"}},    {"Alt+I", {"resolveIP"}},
        {"Alt+P", {"label_3"}},         {"Alt+F", {"labelCaptureFilter"}}, {"Alt+K", {"keepFrames"}},
        {"Alt+V", {"buttonSaveFrames"}}, {"Alt+O", {"filterOther"}},   {"Alt+H", {"labelSearch"}},
    };
    QCOMPARE(owners, expected);
    // A label's mnemonic moves focus only through its buddy, so each mnemonic label must be bound
    // to its field.
    QCOMPARE(window.form().label_3->buddy(), window.form().filterPorts);
    QCOMPARE(window.form().labelCaptureFilter->buddy(), window.form().captureFilter);
    QCOMPARE(window.form().labelSearch->buddy(), window.form().searchBox);
}

void tst_QtlynxetForm::buttonToolTipsNameTheShortcuts()
{
    FormWindow window;
    // The shortcuts named here are only text; this test checks the tooltips, not the shortcuts.
    QCOMPARE(window.form().buttonStartStop->toolTip(), QStringLiteral("Start or stop capturing (F5 or Ctrl+E)"));
    QCOMPARE(window.form().buttonClear->toolTip(),
             QStringLiteral("Empty the table and set the counters to 0 (Ctrl+L)"));
    QCOMPARE(window.form().buttonSaveFrames->toolTip(),
             QStringLiteral("Save the frames kept since Start as a pcap file (Ctrl+Shift+S)"));
}

void tst_QtlynxetForm::tabOrderFollowsTheScreen_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QStringList>("visited");

    // The search above the table, the table, then the column beside it from
    // top to bottom, then the row below both from left to right.
    const QStringList forward = {"filterUDP",        "filterTCP",        "filterICMP",  "filterARP",
                                 "filterOther",      "resolveIP",        "filterPorts", "buttonStartStop",
                                 "buttonClear",      "buttonInterfaces", "buttonClose", "captureFilter",
                                 "keepFrames",       "keptFramesLimit",  "buttonSaveFrames", "rowLimit",
                                 "searchBox",        "tableView"};
    // Shift+Tab from the table reaches searchBox first, so backward is forward reversed without
    // its final tableView (17 names). tableView is then appended as the eighteenth step, where the
    // cycle wraps back to its start.
    QStringList backward(forward.rbegin() + 1, forward.rend());
    backward << "tableView";
    QTest::newRow("Tab") << Qt::KeyboardModifiers() << forward;
    QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier) << backward;
}

void tst_QtlynxetForm::tabOrderFollowsTheScreen()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QStringList, visited);

    FormWindow window;
    // The form disables this button, and a disabled widget takes no focus; enabling it gives it
    // its place in the chain.
    window.form().buttonSaveFrames->setEnabled(true);
    window.show();
    // Key clicks move focus only once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.form().tableView->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), window.form().tableView);

    QStringList names;
    // One key click per expected name, each sent to whichever widget holds focus; with 18 steps
    // the walk ends back on the table, proving the chain is closed.
    for (int step = 0; step < visited.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        names << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(names, visited);
}

void tst_QtlynxetForm::everyTextIsTranslatedInFormContext()
{
    RecordingTranslator translator;
    // Installed before the form is built, so every text set in setup goes through it. The inner
    // block destroys the form before the translator is removed, which leaves later tests
    // untranslated.
    QCoreApplication::installTranslator(&translator);
    {
        FormWindow window;
        // Bracketed results prove the shown texts came from the translator.
        QCOMPARE(window.windowTitle(), QStringLiteral("<Lynxet+>"));
        QCOMPARE(window.form().buttonClose->text(), QStringLiteral("<&Close>"));
        QCOMPARE(window.form().filterPorts->toolTip(),
                 QStringLiteral("<Ports, port ranges (1000-2000) or ICMP message names to be displayed, separated by commas>"));
    }
    QCoreApplication::removeTranslator(&translator);

    // Each text must have been asked for in the form's context, including ones that show only as
    // tooltips or spin box parts: "table of up to " and " rows" around 2000000 make up rowLimit's
    // text.
    const QStringList texts = {"Lynxet+",
                               "Control",
                               "&Start",
                               "Start or stop capturing (F5 or Ctrl+E)",
                               "&Adapter ...",
                               "C&lear",
                               "Empty the table and set the counters to 0 (Ctrl+L)",
                               "Statistics",
                               "Total Packets:",
                               "packetCount",
                               "Total KBytes:",
                               "kbyteCount",
                               "Dropped:",
                               "droppedCount",
                               "Skipped:",
                               "skippedCount",
                               "Frames captured but not shown: no row can hold them",
                               "Not shown:",
                               "notShownCount",
                               "Frames that would have opened a row in a full table (see the row limit under it): "
                               "they are in none of the tables",
                               "The Conversations and Flows tables open no rows past this many: frames that would "
                               "open one are counted as not shown",
                               "table of up to ",
                               " rows",
                               "Display Filter",
                               "IC&MP",
                               "&TCP",
                               "&UDP",
                               "A&RP",
                               "&Other",
                               "Protocols other than TCP, UDP, ICMP and ARP",
                               "Searc&h:",
                               "Resolve &IPs",
                               "Ports, port ranges (1000-2000) or ICMP message names to be displayed, separated by commas",
                               "&Port(s):",
                               "&Close"};
    for (const QString &text : texts)
        QVERIFY2(translator.asked.contains(QStringLiteral("qtlynxetClass|") + text), qPrintable(text));
    QVERIFY(translator.withComment.isEmpty());
}

void tst_QtlynxetForm::closeButtonClosesWindow()
{
    ClosingWindow window;
    window.show();
    // The click below reaches the button only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.form().buttonClose, Qt::LeftButton);

    // Read straight after the click with no event-loop turn, so the close must happen while the
    // click is being handled.
    QCOMPARE(window.closeEvents, 1);
    QVERIFY(!window.isVisible());
}

// QTEST_MAIN creates the QApplication that widgets need and runs the private slots in declaration
// order.
QTEST_MAIN(tst_QtlynxetForm)
#include "tst_qtlynxetform.moc"
