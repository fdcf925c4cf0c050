// A generic plugin that the tests hand to real program runs with
// "-plugin lynxettest:<what>": it announces that it was loaded and, once the
// event loop runs, does what it was asked.
//   mark        only announce
//   close       click the window's "&Close" button
//   exit=<n>    end the event loop with code n, leaving the window open
#include <QApplication>
#include <QGenericPlugin>
#include <QPushButton>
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
        else if (parameter.startsWith(QLatin1String("exit=")))
            QCoreApplication::exit(parameter.mid(5).toInt());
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
