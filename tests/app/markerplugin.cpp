// A plugin that only shows that its code ran: as the library is loaded, before
// Qt asks it for anything, it creates the file named by LYNXET_TEST_MARKER and
// ends the process with MARKER_EXIT_CODE. Built once for each kind of plugin
// (MARKER_PLUGIN_IID). Its keys are "lynxettest" and "png": as an image format
// it is asked for the program's own icons without any option.
#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

struct MarkOnLoad
{
    MarkOnLoad()
    {
        if (const char *marker = std::getenv("LYNXET_TEST_MARKER")) {
            if (FILE *file = std::fopen(marker, "w"))
                std::fclose(file);
        }
        _exit(MARKER_EXIT_CODE);
    }
} markOnLoad;

} // namespace

class MarkerPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MARKER_PLUGIN_IID FILE "markerplugin.json")
};

#include "markerplugin.moc"
