/*
 * Reads the command line, then either prints and exits or runs one client launch inside the Qt
 * event loop.
 */
#include "app/ClientLaunch.h"
#include "app/LaunchArguments.h"
#include "ui/shell/GuiApplication.h"

#include <QMetaObject>

#include <cstdio>

int main(int argc, char **argv)
{
    // Before the application object: these need no display.
    const corvanet::LaunchArguments args = corvanet::readLaunchArguments({argv, argv + argc});
    switch (args.action) {
    case corvanet::LaunchArguments::Action::PrintVersion:
    case corvanet::LaunchArguments::Action::PrintHelp:
        std::fputs(args.text.c_str(), stdout);
        return 0;
    // Refusals go to stderr with exit code 2, so scripts can tell them from help and version
    // output.
    case corvanet::LaunchArguments::Action::Refuse:
        std::fputs(args.text.c_str(), stderr);
        return 2;
    case corvanet::LaunchArguments::Action::Run:
        break;
    }
    corvanet::GuiApplication app(argc, argv);
    // Comes before the launch is built, because its constructor already works out the default
    // socket name and lock file.
    corvanet::prepareClientApplication();
    corvanet::ApplicationOptions options = corvanet::userLaunchOptions();
    // A second launch only brings the running client's window forward.
    corvanet::ClientLaunch launch(std::move(options));
    // Queued because handedOver may be emitted inside start(), before exec() runs, where a direct
    // quit() would have no effect.
    QObject::connect(&launch, &corvanet::ClientLaunch::handedOver, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    launch.start();
    return app.exec();
}
