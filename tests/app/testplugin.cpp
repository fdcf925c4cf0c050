// A generic plugin that the tests hand to real program runs with
// "-plugin lynxettest:<what>": it announces that it was loaded and, once the
// event loop runs, does what it was asked.
//   mark        only announce
//   close       click the window's "&Close" button
//   exit=<n>    end the event loop with code n, leaving the window open
//   close-while-compiling
//               tick "Keep frames", click Start, and click Close once the
//               status bar says the capture filter is being compiled
//   close-when-ready
//               click Close once the status bar says "Ready" (a file given
//               on the command line has been read), after writing the time
//               of the click in milliseconds since the epoch
//   screenshot=<path>
//               once the status bar says "Ready", save a picture of the
//               window to path (PNG) and click Close: the README's screenshot
//   commands    write each status bar message to standard error, with
//               " (error)" when it shows in red, and take a command a line
//               from standard input: "start" or "stop" clicks Start or Stop
//               (if the button says so), "rows" writes the table's cells, a
//               row a line ("row" and the cells, tab-separated), then
//               "counters", the frame and dropped counters, and "end";
//               "close" clicks Close
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGenericPlugin>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

class TestPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "testplugin.json")

public:
    QObject *create(const QString &, const QString &parameter) override
    {
        std::fprintf(stderr, "lynxet test plugin loaded: %s\n", qPrintable(parameter));
        auto *actor = new QObject;
        QTimer::singleShot(0, actor, [parameter] { act(parameter); });
        return actor;
    }

private:
    static void act(const QString &parameter)
    {
        if (parameter == QLatin1String("close"))
            clickClose();
        else if (parameter == QLatin1String("close-while-compiling"))
            closeWhileCompiling();
        else if (parameter == QLatin1String("close-when-ready"))
            closeWhenReady();
        else if (parameter.startsWith(QLatin1String("screenshot=")))
            screenshotWhenReady(parameter.mid(11));
        else if (parameter.startsWith(QLatin1String("exit=")))
            QCoreApplication::exit(parameter.mid(5).toInt());
        else if (parameter == QLatin1String("commands"))
            takeCommands();
    }

    static void takeCommands()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *status = window->findChild<QStatusBar *>(QStringLiteral("statusBar"));
            if (!status)
                continue;
            QObject::connect(status, &QStatusBar::messageChanged, window, [status](const QString &message) {
                const bool red = status->styleSheet().contains(QLatin1String("background: red"));
                std::fprintf(stderr, "lynxet test plugin: status \"%s\"%s\n", qPrintable(message),
                             red ? " (error)" : "");
            });
            auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
            QObject::connect(input, &QSocketNotifier::activated, window, [window, input] {
                const QByteArray command = readLine();
                if (command.isNull())
                    input->setEnabled(false);
                else
                    obey(window, command);
            });
        }
    }

    // Unbuffered, so that a line the notifier announced is never left in a
    // buffer it would not announce again. Null at the end of the input.
    static QByteArray readLine()
    {
        QByteArray line("");
        char c = 0;
        while (::read(STDIN_FILENO, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line.isEmpty() ? QByteArray() : line;
    }

    static void obey(QWidget *window, const QByteArray &command)
    {
        auto *startStop = window->findChild<QPushButton *>(QStringLiteral("buttonStartStop"));
        const QString shown = startStop ? startStop->text().remove(QLatin1Char('&')) : QString();
        const bool clicks = (command == "start" && shown == QLatin1String("Start"))
            || (command == "stop" && shown == QLatin1String("Stop"));
        if (clicks)
            startStop->click();
        else if (command == "rows")
            writeRows(window);
        else if (command == "close")
            clickClose();
    }

    static void writeRows(QWidget *window)
    {
        if (const auto *view = window->findChild<QTableView *>(QStringLiteral("tableView"))) {
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                QStringList cells{QStringLiteral("row")};
                for (int column = 0; column < model->columnCount(); ++column)
                    cells << model->index(row, column).data().toString();
                std::printf("%s\n", qPrintable(cells.join(QLatin1Char('\t'))));
            }
        }
        const auto *frames = window->findChild<QLabel *>(QStringLiteral("packetCount"));
        const auto *dropped = window->findChild<QLabel *>(QStringLiteral("droppedCount"));
        std::printf("counters\t%s\t%s\nend\n", frames ? qPrintable(frames->text()) : "",
                    dropped ? qPrintable(dropped->text()) : "");
        std::fflush(stdout);
    }

    static void closeWhileCompiling()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *start = window->findChild<QPushButton *>(QStringLiteral("buttonStartStop"));
            auto *status = window->findChild<QStatusBar *>(QStringLiteral("statusBar"));
            auto *keep = window->findChild<QCheckBox *>(QStringLiteral("keepFrames"));
            if (!start || !status || !keep)
                continue;
            QObject::connect(status, &QStatusBar::messageChanged, window, [](const QString &message) {
                std::fprintf(stderr, "lynxet test plugin: status \"%s\"\n", qPrintable(message));
                if (message == QStringLiteral("Compiling the capture filter \u2026"))
                    clickClose();
            });
            keep->setChecked(true);
            start->click();
        }
    }

    static void closeWhenReady()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *status = window->findChild<QStatusBar *>(QStringLiteral("statusBar"));
            if (!status)
                continue;
            QObject::connect(status, &QStatusBar::messageChanged, window, [](const QString &message) {
                if (message != QLatin1String("Ready"))
                    return;
                std::fprintf(stderr, "lynxet test plugin: closing at %lld\n",
                             static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                clickClose();
            });
        }
    }

    static void screenshotWhenReady(const QString &path)
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *status = window->findChild<QStatusBar *>(QStringLiteral("statusBar"));
            if (!status)
                continue;
            QObject::connect(status, &QStatusBar::messageChanged, window, [window, path](const QString &message) {
                if (message != QLatin1String("Ready"))
                    return;
                // The graph redraws on its own timer.
                QTimer::singleShot(500, window, [window, path] {
                    window->grab().save(path);
                    clickClose();
                });
            });
        }
    }

    static void clickClose()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *button = window->findChild<QPushButton *>(QStringLiteral("buttonClose")))
                button->click();
        }
    }
};

#include "testplugin.moc"
