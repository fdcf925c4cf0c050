// Starts the way the program does, up to the application object, then says
// whether it ran in secure mode.
#include "app/securestartup.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    const bool secure = runsInSecureMode();
    dropCodeLoadingRoutes(argc, argv, secure);
    QGuiApplication app(argc, argv);
    std::printf("secure=%d\n", secure ? 1 : 0);
    return 0;
}
