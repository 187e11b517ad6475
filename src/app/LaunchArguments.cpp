/*
 * Decides from the raw command line whether the client runs, prints a text or refuses to start.
 * Arguments are read left to right and the first decisive one ends the scan, so "-v -h" prints the
 * version. Qt's options are recognised merely to be skipped, since Qt reads them itself later;
 * whatever matches no list is refused.
 */
#include "app/LaunchArguments.h"

#include <algorithm>
#include <array>
#include <string_view>

#ifndef CORVANET_VERSION
// Both macros need to be string literals, because the version text is joined from adjacent
// literals at compile time.
#define CORVANET_VERSION ""
#define CORVANET_BUILD_CODE ""
#endif

namespace corvanet {

namespace {

// Options QGuiApplication and QApplication take out of the command line
// themselves; the first group takes a value.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger"};
constexpr std::array<std::string_view, 3> kQtFlags = {"reverse", "widgetcount", "nograb"};

const char *const kHelp =
    "Usage: corvanet [options]\n"
    "Corvanet: the company VPN client. Without options it opens the window, or brings an\n"
    "already running client's window to the front.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  -v, --version    show the version and build code and exit\n"
    "\n"
    "Qt's own options are accepted as well, for example -platform offscreen or -style fusion.\n";

// "-name", "--name", "-name=value" or "--name=value" -> name (and value).
std::string_view optionName(std::string_view arg, bool &hasValue)
{
    // For "--style=fusion" two dashes go, "=" is found at index 5, and "style" is returned with
    // hasValue true. The argument must start with a dash, which the caller checks.
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const auto eq = arg.find('=');
    hasValue = eq != std::string_view::npos;
    return hasValue ? arg.substr(0, eq) : arg;
}

} // namespace

LaunchArguments readLaunchArguments(const std::vector<std::string> &args)
{
    LaunchArguments result;
    // args[0] is the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            result.action = LaunchArguments::Action::PrintHelp;
            result.text = kHelp;
            return result;
        }
        if (arg == "-v" || arg == "--version") {
            result.action = LaunchArguments::Action::PrintVersion;
            result.text = "Corvanet " CORVANET_VERSION " (build " CORVANET_BUILD_CODE ")\n";
            return result;
        }
        bool hasValue = false;
        // A plain word or a lone "-" gives an empty name, which is in neither list and so ends in
        // the refusal below.
        const std::string_view name = arg.size() > 1 && arg.front() == '-' ? optionName(arg, hasValue) : std::string_view();
        const bool qtWithValue = std::find(kQtOptionsWithValue.begin(), kQtOptionsWithValue.end(), name)
                                 != kQtOptionsWithValue.end();
        if (qtWithValue && !hasValue) {
            if (i + 1 >= args.size()) {
                result.action = LaunchArguments::Action::Refuse;
                result.text = "corvanet: option " + std::string(arg) + " needs a value\nTry 'corvanet --help'.\n";
                return result;
            }
            // The value is skipped unread: in "-style -h" the "-h" is the style's value and prints
            // no help. With "-style=fusion" nothing further is skipped.
            ++i; // its value
            continue;
        }
        if (qtWithValue || std::find(kQtFlags.begin(), kQtFlags.end(), name) != kQtFlags.end())
            continue;
        result.action = LaunchArguments::Action::Refuse;
        result.text = (arg.starts_with("-") ? "corvanet: unknown option " : "corvanet: unexpected argument ") +
                      std::string(arg) + "\nTry 'corvanet --help'.\n";
        return result;
    }
    // Nothing decisive was found, so action is still Run and text is empty.
    return result;
}

} // namespace corvanet
