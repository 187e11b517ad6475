#include "app/ClientLaunch.h"

#include "ui/shell/GuiApplication.h"
#include "ui/shell/SingleInstance.h"

#include <QCoro/QCoroTask>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace corvanet {

void prepareClientApplication()
{
    GuiApplication::setApplicationName(QStringLiteral("Corvanet"));
    GuiApplication::setOrganizationName(QStringLiteral("Corvanet"));
    GuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    GuiApplication::setQuitOnLastWindowClosed(false);
#ifdef __GLIBC__
    // Large blocks (decoded pictures, configurations, network buffers) are
    // mapped and given back when freed. By default glibc raises this limit to
    // the largest block freed so far, after which such blocks stay in the heap
    // once freed: about 5 MB of a connected client's resident memory
    // (docs/performance.md).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

ApplicationOptions userLaunchOptions()
{
    ApplicationOptions options;
    if (!QStringLiteral(CORVANET_EXTRA_CA_FILE).isEmpty())
        options.extraCaFiles << QStringLiteral(CORVANET_EXTRA_CA_FILE);
    return options;
}

ClientLaunch::ClientLaunch(ApplicationOptions options, QString serverName, QString lockFile, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    if (serverName.isEmpty())
        serverName = SingleInstance::defaultServerName();
    if (lockFile.isEmpty())
        lockFile = SingleInstance::defaultLockFile();
    m_instance = std::make_unique<SingleInstance>(std::move(serverName), std::move(lockFile),
                                                  m_options.timing.instanceHandOver);
}

ClientLaunch::~ClientLaunch()
{
    // The client goes first: it may still use what the instance hands it.
    m_client.reset();
    m_instance.reset();
}

void ClientLaunch::start()
{
    // No other client: the claim answers at once and the splash follows in
    // the same event; only a running client that does not answer costs the
    // hand-over time-out.
    QCoro::connect(m_instance->claim(), this, [this](bool primary) {
        if (!primary) {
            emit handedOver();
            return;
        }
        m_client = std::make_unique<Application>(std::move(m_options));
        connect(m_instance.get(), &SingleInstance::activationRequested, m_client.get(),
                [client = m_client.get()] { client->revealWindow(); });
        m_client->start();
        emit clientStarted(m_client.get());
    });
}

} // namespace corvanet
