#include "app/Application.h"
#include "ui/shell/GuiApplication.h"

int main(int argc, char **argv)
{
    corvanet::GuiApplication app(argc, argv);
    corvanet::GuiApplication::setApplicationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setOrganizationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setQuitOnLastWindowClosed(false);

    corvanet::ApplicationOptions options;
    if (!QStringLiteral(CORVANET_EXTRA_CA_FILE).isEmpty())
        options.extraCaFiles << QStringLiteral(CORVANET_EXTRA_CA_FILE);
    corvanet::Application client(std::move(options));
    client.start();
    return app.exec();
}
