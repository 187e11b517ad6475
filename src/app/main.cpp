#include "app/ClientLaunch.h"
#include "ui/shell/GuiApplication.h"

#include <QMetaObject>

int main(int argc, char **argv)
{
    corvanet::GuiApplication app(argc, argv);
    corvanet::prepareClientApplication();
    corvanet::ApplicationOptions options = corvanet::userLaunchOptions();
    // A second launch only brings the running client's window forward.
    corvanet::ClientLaunch launch(std::move(options));
    QObject::connect(&launch, &corvanet::ClientLaunch::handedOver, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    launch.start();
    return app.exec();
}
