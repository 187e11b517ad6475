#include "app/Application.h"
#include "ui/shell/GuiApplication.h"
#include "ui/shell/SingleInstance.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <memory>

int main(int argc, char **argv)
{
    corvanet::GuiApplication app(argc, argv);
    corvanet::GuiApplication::setApplicationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setOrganizationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setQuitOnLastWindowClosed(false);

    corvanet::ApplicationOptions options;
    if (!QStringLiteral(CORVANET_EXTRA_CA_FILE).isEmpty())
        options.extraCaFiles << QStringLiteral(CORVANET_EXTRA_CA_FILE);
    // A second launch only brings the running client's window forward.
    corvanet::SingleInstance instance(corvanet::SingleInstance::defaultServerName(),
                                      corvanet::SingleInstance::defaultLockFile(), options.timing.instanceHandOver);
    std::unique_ptr<corvanet::Application> client;
    QCoro::connect(instance.claim(), &app, [&](bool primary) {
        if (!primary) {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        client = std::make_unique<corvanet::Application>(std::move(options));
        QObject::connect(&instance, &corvanet::SingleInstance::activationRequested, client.get(),
                         [&client] { client->revealWindow(); });
        client->start();
    });
    const int code = app.exec();
    client.reset();
    return code;
}
