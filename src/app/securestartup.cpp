#include "app/securestartup.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

const std::vector<std::string> &refusedOptions()
{
    static const std::vector<std::string> names = {
        "style", "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
    };
    return names;
}

// Kept: QT_QPA_PLATFORM, QT_QPA_PLATFORMTHEME, QT_IM_MODULE and the like. Desktop
// sessions set them, and they only pick by name a plugin from Qt's installed
// folder, the one folder left to search.
const std::vector<std::string> &refusedVariables()
{
    static const std::vector<std::string> names = {
        "QT_STYLE_OVERRIDE", "QT_PLUGIN_PATH",   "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS",
        "QML_IMPORT_PATH",   "QML2_IMPORT_PATH", "QT_VULKAN_LIB",
    };
    return names;
}

const std::vector<std::string> &droppedVariables()
{
    static const std::vector<std::string> names = {
        // GTK, GIO and gdk-pixbuf (loaded by the gtk3 platform theme) and the
        // GL driver loaders (loaded by the xcb and eglfs plugins) honour these
        // whenever the user ids match, which they do under file capabilities.
        "GTK_PATH",
        "GTK_MODULES",
        "GTK3_MODULES",
        "GTK_IM_MODULE_FILE",
        "GTK_EXE_PREFIX",
        "GIO_MODULE_DIR",
        "GIO_EXTRA_MODULES",
        "GDK_PIXBUF_MODULE_FILE",
        "GDK_PIXBUF_MODULEDIR",
        "LIBGL_DRIVERS_PATH",
        "GBM_BACKENDS_PATH",
        "__EGL_VENDOR_LIBRARY_DIRS",
        "__EGL_VENDOR_LIBRARY_FILENAMES",
        "__GLX_VENDOR_LIBRARY_NAME",
    };
    return names;
}

namespace {

// The option's name and any "=value" without its one or two leading dashes,
// or nullptr.
const char *optionText(const char *arg)
{
    if (arg[0] != '-')
        return nullptr;
    return arg[1] == '-' ? arg + 2 : arg + 1;
}

bool isRefusedOption(const char *arg)
{
    const char *text = optionText(arg);
    if (!text)
        return false;
    for (const std::string &name : refusedOptions()) {
        const bool named = std::strncmp(text, name.c_str(), name.size()) == 0;
        if (named && (text[name.size()] == '\0' || text[name.size()] == '='))
            return true;
    }
    return false;
}

struct Refusal
{
    std::string why;
    std::string remedy;
};

Refusal refusal(int argc, char **argv, const std::string &programFile)
{
    if (programFile.empty())
        return {"its own file cannot be found.", "Start it again from where it is installed."};
    const std::string takeAway = "or take the rights away from this copy:\n  sudo setcap -r " + programFile;
    const std::string unsafe = unsafeInstallation(programFile);
    if (!unsafe.empty())
        return {unsafe + ", so someone other than root could change the code that runs with these rights.",
                "Install it where only root can write, which also grants the rights there:\n"
                "  sudo cmake --install build/release\n" +
                    takeAway};
    const std::string argument = refusedArgument(argc, argv);
    if (!argument.empty())
        return {"the option " + argument + " chooses code to load, which would run with these rights.",
                "Start it without that option, " + takeAway};
    const std::string variable = refusedVariable();
    if (!variable.empty())
        return {"the variable " + variable + " chooses code to load, which would run with these rights.",
                "Start it without that variable (env -u " + variable + " lynxet), " + takeAway};
    return {};
}

void printRefusal(const Refusal &refused, FILE *err)
{
    const bool terminal = isatty(fileno(err));
    std::fprintf(err, "%slynxet: refusing to run with its capture rights: %s\n%s%s\n", terminal ? "\033[31m" : "",
                 refused.why.c_str(), refused.remedy.c_str(), terminal ? "\033[0m" : "");
}

// Qt rebuilds its list of plugin folders when the application object is made:
// it adds the program's own folder, then replays on top whatever was removed
// or added by hand before. So the program's folder goes into the list first,
// through QT_PLUGIN_PATH (refused from the caller, so unset here), for the
// list set by hand to remove it for good. Once the application exists, a
// qt.conf beside the program could still move the installed folder; the
// installation check leaves writing there to root.
void limitPluginsToInstalledFolder(const std::string &programFile)
{
    qputenv("QT_PLUGIN_PATH", QByteArray::fromStdString(parentFolder(programFile)));
    QCoreApplication::libraryPaths();
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
}

} // namespace

std::string refusedArgument(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (isRefusedOption(argv[i]))
            return argv[i];
    }
    return {};
}

std::string refusedVariable()
{
    for (const std::string &name : refusedVariables()) {
        const char *value = std::getenv(name.c_str());
        if (value && *value)
            return name;
    }
    return {};
}

void narrowCodeLoading(const std::string &programFile)
{
    for (const std::string &name : droppedVariables())
        unsetenv(name.c_str());
    limitPluginsToInstalledFolder(programFile);
}

bool prepareSecureStart(int argc, char **argv, FILE *err)
{
    const std::string programFile = runningProgramFile();
    const Refusal refused = refusal(argc, argv, programFile);
    if (!refused.why.empty()) {
        printRefusal(refused, err);
        return false;
    }
    narrowCodeLoading(programFile);
    return true;
}
