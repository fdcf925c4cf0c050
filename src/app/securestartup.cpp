#include "app/securestartup.h"

#include <cstdlib>
#include <cstring>

#include <sys/auxv.h>

bool runsInSecureMode()
{
    return getauxval(AT_SECURE) != 0;
}

const std::vector<std::string> &codeLoadingVariables()
{
    static const std::vector<std::string> names = {
        // Qt's own plugin, QML import and Vulkan library locations.
        "QT_PLUGIN_PATH",
        "QT_QPA_PLATFORM_PLUGIN_PATH",
        "QML_IMPORT_PATH",
        "QML2_IMPORT_PATH",
        "QT_VULKAN_LIB",
        // GTK (loaded by the gtk3 platform theme) and the GL driver loaders
        // (loaded by the xcb and eglfs plugins) honour these whenever the
        // user ids match, which they do under file capabilities.
        "GTK_PATH",
        "GTK_MODULES",
        "GTK3_MODULES",
        "GTK_IM_MODULE_FILE",
        "GTK_EXE_PREFIX",
        "LIBGL_DRIVERS_PATH",
        "GBM_BACKENDS_PATH",
        "__EGL_VENDOR_LIBRARY_DIRS",
        "__EGL_VENDOR_LIBRARY_FILENAMES",
        "__GLX_VENDOR_LIBRARY_NAME",
    };
    return names;
}

namespace {

const char pluginPathOption[] = "platformpluginpath";

// The option's name without its one or two leading dashes, or nullptr.
const char *optionName(const char *arg)
{
    if (arg[0] != '-')
        return nullptr;
    return arg[1] == '-' ? arg + 2 : arg + 1;
}

bool isPluginPathOption(const char *arg)
{
    const char *name = optionName(arg);
    return name && std::strcmp(name, pluginPathOption) == 0;
}

bool isPluginPathAssignment(const char *arg)
{
    const char *name = optionName(arg);
    const size_t length = sizeof(pluginPathOption) - 1;
    return name && std::strncmp(name, pluginPathOption, length) == 0 && name[length] == '=';
}

} // namespace

void dropCodeLoadingRoutes(int &argc, char **argv, bool secure)
{
    if (!secure)
        return;
    for (const std::string &name : codeLoadingVariables())
        unsetenv(name.c_str());

    int kept = argc > 0 ? 1 : 0; // the program name stays
    for (int i = kept; i < argc; ++i) {
        if (isPluginPathOption(argv[i])) {
            ++i; // its value goes too
            continue;
        }
        if (isPluginPathAssignment(argv[i]))
            continue;
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}
