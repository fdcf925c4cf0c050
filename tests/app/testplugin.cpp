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
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGenericPlugin>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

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
