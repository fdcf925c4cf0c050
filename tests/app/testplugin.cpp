// A generic plugin that the tests hand to real program runs with
// "-plugin lynxettest:<what>": it announces that it was loaded and, once the
// event loop runs, does what it was asked.
//   mark        only announce
//   close       click the window's "&Close" button
//   exit=<n>    end the event loop with code n, leaving the window open
//   close-while-compiling
//               tick "Keep frames", click Start, and click Close once the
//               status bar says the capture filter is being compiled
#include <QApplication>
#include <QCheckBox>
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

    static void clickClose()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *button = window->findChild<QPushButton *>(QStringLiteral("buttonClose")))
                button->click();
        }
    }
};

#include "testplugin.moc"
