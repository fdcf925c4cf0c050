#include "app/printconversations.h"
#include "app/securestartup.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const usage = "Usage: lynxet [Qt options] [FILE]\n"
                          "       lynxet --print FILE [--no-names]\n";

struct PrintRequest
{
    bool wanted = false;
    bool resolveNames = true;
    std::vector<const char *> files;
};

// --print takes over the whole command line: it starts no window, so no Qt
// option applies.
PrintRequest printRequest(int argc, char **argv)
{
    PrintRequest request;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--print") == 0)
            request.wanted = true;
        else if (std::strcmp(argv[index], "--no-names") == 0)
            request.resolveNames = false;
        else
            request.files.push_back(argv[index]);
    }
    return request;
}

int print(const PrintRequest &request, int argc, char **argv)
{
    if (request.files.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The table draws its icons, which wants a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return printConversations(QString::fromLocal8Bit(request.files.front()), request.resolveNames, stdout, stderr);
}

// What is left on the command line once Qt took its options: a file to open.
QString fileToOpen()
{
    const QStringList arguments = QApplication::arguments();
    return arguments.size() > 1 ? arguments.at(1) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    if (runsInSecureMode() && !prepareSecureStart(argc, argv, stderr))
        return refusedInSecureModeStatus;
    const PrintRequest request = printRequest(argc, argv);
    if (request.wanted)
        return print(request, argc, argv);
    QApplication app(argc, argv);
    qtlynxet window;
    window.restoreSettings();
    QApplication::setWindowIcon(window.windowIcon());
    window.show();
    const QString file = fileToOpen();
    if (!file.isEmpty())
        window.openCaptureFile(file);
    app.exec();
    return 0;
}
