#include "app/ClientLaunch.h"

#include "core/util/UiPort.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/GuiApplication.h"
#include "ui/shell/SingleInstance.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>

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

namespace {

// The launch has no language of its own yet: that of a client started fresh.
QString launchText(const QString &zh, const QString &en)
{
    return Lang::initialCode(std::nullopt, QLocale::system().name()) == QLatin1String("zh") ? zh : en;
}

void showMessageBox(const QString &text, std::function<void()> closed)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvanet"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    box->show();
}

} // namespace

ClientLaunch::ClientLaunch(ApplicationOptions options, QString serverName, QString lockFile, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_notice(showMessageBox)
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
            if (m_instance->ownerAnswered()) {
                emit handedOver(); // the running client shows itself and says why
                return;
            }
            // It holds the lock but does not answer: without a word this
            // launch would end unseen.
            QPointer<ClientLaunch> self(this);
            m_notice(launchText(QStringLiteral("Corvanet 已在运行，但没有响应。请稍后再试。"),
                                QStringLiteral("Corvanet is already running but does not respond. Try again later.")),
                     [self] {
                         if (self)
                             emit self->handedOver();
                     });
            return;
        }
        m_client = std::make_unique<Application>(std::move(m_options));
        connect(m_instance.get(), &SingleInstance::activationRequested, m_client.get(),
                [client = m_client.get()] {
                    client->revealWindow();
                    AppContext &ctx = client->context();
                    if (ctx.hasUi())
                        ctx.ui().showToast(ctx.ui().tr2(QStringLiteral("Corvanet 已在运行"),
                                                        QStringLiteral("Corvanet is already running")));
                });
        m_client->start();
        emit clientStarted(m_client.get());
    });
}

} // namespace corvanet
