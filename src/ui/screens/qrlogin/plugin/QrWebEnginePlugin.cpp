#include "QrWebEnginePlugin.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace corvanet {

// ---- QrWebEnginePage ------------------------------------------------------------

QrWebEnginePage::QrWebEnginePage(QWebEngineProfile *profile, QrWebViewHooks hooks, QObject *parent)
    : QWebEnginePage(profile, parent), m_hooks(std::move(hooks))
{
    // Addresses of unknown schemes come through acceptNavigationRequest() too,
    // also when a script (not a click) opens them, so that the screen decides
    // about every one (it hands over only what a gesture of the user allows);
    // the engine's default would ask only about some and never about the
    // others.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    connect(this, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError &error) {
        QWebEngineCertificateError e = error;
        if (e.isOverridable() && m_hooks.trustCertificate
            && m_hooks.trustCertificate(e.certificateChain(), e.url().host()))
            e.acceptCertificate();
        else
            e.rejectCertificate();
    });
    // The screen grants no permission (camera, microphone, location...).
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // A link or script that wants a new window opens its address here, where
    // the navigation rules apply to it like to any other.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { load(request.requestedUrl()); });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (m_hooks.loadFinished)
            m_hooks.loadFinished(url(), ok);
    });
}

bool QrWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    return !m_hooks.acceptNavigation || m_hooks.acceptNavigation(url, isMainFrame);
}

void QrWebEnginePage::noteUserGesture()
{
    if (m_hooks.userGesture)
        m_hooks.userGesture();
}

// ---- QrWebEngineView ------------------------------------------------------------

QrWebEngineView::QrWebEngineView(QWebEngineProfile *profile, QrWebViewHooks hooks, QWidget *parent)
    : QWebEngineView(parent), m_page(new QrWebEnginePage(profile, std::move(hooks), this))
{
    setPage(m_page);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The user's input reaches the page through the view's child widget (its
    // render widget, made again when the page's renderer is): watch every
    // child as it comes.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->installEventFilter(this);
}

bool QrWebEngineView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        if (watched == this)
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                child->installEventFilter(this);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        // Seen here before the engine gets it, so before any navigation it starts.
        m_page->noteUserGesture();
        break;
    case QEvent::KeyPress:
        if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
            m_page->noteUserGesture();
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void QrWebEngineView::load(const QUrl &url)
{
    m_page->load(url);
}

void QrWebEngineView::stop()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

void QrWebEngineView::runJavaScript(const QString &script, std::function<void(const QVariant &)> done)
{
    m_page->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
        if (done)
            done(result);
    });
}

QUrl QrWebEngineView::url() const
{
    return m_page->url();
}

// ---- QrWebEngineRuntime ---------------------------------------------------------

QString QrWebEngineRuntime::version() const
{
    return QStringLiteral("Qt WebEngine %1 (Chromium %2)")
        .arg(QString::fromLatin1(qWebEngineVersion()), QString::fromLatin1(qWebEngineChromiumVersion()));
}

void QrWebEngineRuntime::prepareEnvironment(const QString &dataFolder)
{
    profileFor(dataFolder);
}

QWebEngineProfile *QrWebEngineRuntime::profileFor(const QString &dataFolder)
{
    const QString folder = QDir::cleanPath(dataFolder);
    if (QWebEngineProfile *known = m_profiles.value(folder))
        return known;
    QDir().mkpath(folder);
    // Parented to the application: profiles must outlive their pages, and the
    // engine shuts down with the application.
    auto *profile = new QWebEngineProfile(QStringLiteral("corvanet-qrlogin"), QCoreApplication::instance());
    profile->setPersistentStoragePath(folder);
    profile->setCachePath(folder + QStringLiteral("/cache"));
    profile->setSpellCheckEnabled(false);
    m_profiles.insert(folder, profile);
    return profile;
}

QrWebView *QrWebEngineRuntime::createView(const QString &dataFolder, QrWebViewHooks hooks, QWidget *parent)
{
    return new QrWebEngineView(profileFor(dataFolder), std::move(hooks), parent);
}

} // namespace corvanet
