#include "app/securestartup.h"
#include "window/qtlynxet.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    dropCodeLoadingRoutes(argc, argv, runsInSecureMode());
    QApplication app(argc, argv);
    qtlynxet window;
    QApplication::setWindowIcon(window.windowIcon());
    window.show();
    app.exec();
    return 0;
}
