#include "app/printconversations.h"
#include "app/securestartup.h"
#include "window/packettablemodel.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char *const usage = "Usage: lynxet [Qt options] [FILE]\n"
                          "       lynxet --print FILE [--no-names] [--row-limit ROWS]\n";

struct PrintRequest
{
    bool wanted = false;
    bool resolveNames = true;
    int rowLimit = PacketTableModel::defaultRowLimit;
    bool valid = true;
    std::vector<const char *> files;
};

// A whole number of rows from 1 up; 0 for anything else.
int rowsIn(const char *text)
{
    char *end = nullptr;
    const long rows = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && rows > 0 && rows <= 0x7fffffff ? static_cast<int>(rows) : 0;
}

// --print takes over the whole command line: it starts no window, so no Qt
// option applies.
PrintRequest printRequest(int argc, char **argv)
{
    PrintRequest request;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--print") == 0) {
            request.wanted = true;
        } else if (std::strcmp(argv[index], "--no-names") == 0) {
            request.resolveNames = false;
        } else if (std::strcmp(argv[index], "--row-limit") == 0) {
            request.rowLimit = index + 1 < argc ? rowsIn(argv[++index]) : 0;
            request.valid = request.valid && request.rowLimit > 0;
        } else {
            request.files.push_back(argv[index]);
        }
    }
    return request;
}

int print(const PrintRequest &request, int argc, char **argv)
{
    if (request.files.size() != 1 || !request.valid) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The table draws its icons, which wants a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return printConversations(QString::fromLocal8Bit(request.files.front()), request.resolveNames, request.rowLimit,
                              stdout, stderr);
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
    dropCodeLoadingRoutes(argc, argv, runsInSecureMode());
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
