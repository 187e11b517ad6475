#pragma once
// The client's own command line, read before anything else starts, so that
// "--version" and "--help" work without a display. Qt's own options
// (-platform, -style, ...) are left for Qt.

#include <string>
#include <vector>

namespace corvanet {

struct LaunchArguments {
    enum class Action { Run, PrintVersion, PrintHelp, Refuse };
    Action action = Action::Run;
    std::string text; // what to print: the version, the help, or why the line is refused
};

LaunchArguments readLaunchArguments(const std::vector<std::string> &args);

} // namespace corvanet
