/*
 * Holds the advanced settings in public fields, backed by the preference store. init fills the
 * fields from the store, with defaults for absent keys, and setVal changes a field and then stores
 * it. Numbers are kept as text and brought into range by the helpers, which throw on unreadable
 * input; both entry points catch that and print it. The proxy switch also drives a flag file,
 * updated after loading and after each change of isProxy.
 */
#include "core/settings/CustomSet.h"

#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace corvanet {

using namespace PrefKey;

namespace {

// Whole number or an error (a run of digits too long for 64 bits, or no digits).
qint64 parseWhole(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument("not a whole number: " + text.toStdString());
    return v;
}

// Text within the range comes back as it was given, not reformatted: with limits 1 and 500, "0"
// becomes "1", "900" becomes "500" and "007" stays "007".
QString clampText(const QString &text, qint64 lo, qint64 hi)
{
    const qint64 v = parseWhole(text);
    if (v < lo)
        return QString::number(lo);
    if (v > hi)
        return QString::number(hi);
    return text;
}

} // namespace

CustomSet::CustomSet(PreferenceStore &prefs, const SystemPaths &paths) : m_prefs(prefs), m_paths(paths) {}

void CustomSet::init()
{
    try {
        // Clamping here changes the field only; the stored text is not rewritten until setVal runs
        // for this key.
        udpPingSize = clampText(m_prefs.getString(SPKey_CUSTOMUDPPINGSIZE).value_or(QStringLiteral("200")), 1, 500);
        udpPingInterval =
            clampText(m_prefs.getString(SPKey_CUSTOMUDPPINGINTERVAL).value_or(QStringLiteral("2")), 2, 604800);
        configTemp = m_prefs.getString(SPKey_CUSTOMCONFIGTEMP).value_or(QString());
        apiBaseUrl = m_prefs.getString(SPKey_CUSTOMAPIBASEURL).value_or(QString());
        showServerListPing = m_prefs.getBool(SPKey_CUSTOMSHOWSERVERLISTPING).value_or(false);
        isProxy = m_prefs.getBool(SPKey_CUSTOMISPROXY).value_or(false);
        proxyPort = m_prefs.getString(SPKey_CUSTOMPROXYPORT).value_or(QStringLiteral("2080"));
        isProxyRouteTable = m_prefs.getBool(SPKey_CUSTOMISPROXYROUTETABLE).value_or(true);
        // A flag file left by an earlier run may disagree with the stored switch, so it is matched
        // once isProxy is loaded.
        updateSystemProxyFlag();
    } catch (const std::exception &err) {
        std::fprintf(stderr, "CustomSet.init: %s\n", err.what());
    }
}

// Each number is parsed before its field is assigned, so a throw leaves both the field and the
// store as they were. Empty text for a number selects its default, and an unknown key changes
// nothing.
void CustomSet::setVal(const QString &key, const QVariant &value)
{
    try {
        if (key == SPKey_CUSTOMUDPPINGSIZE) {
            const QString text = value.toString().isEmpty() ? QStringLiteral("200") : value.toString();
            udpPingSize = clampText(text, 1, 500);
            m_prefs.setString(key, udpPingSize);
        } else if (key == SPKey_CUSTOMUDPPINGINTERVAL) {
            const QString text = value.toString().isEmpty() ? QStringLiteral("2") : value.toString();
            udpPingInterval = clampText(text, 2, 604800);
            m_prefs.setString(key, udpPingInterval);
        } else if (key == SPKey_CUSTOMCONFIGTEMP) {
            configTemp = value.toString();
            m_prefs.setString(key, configTemp);
        } else if (key == SPKey_CUSTOMSHOWSERVERLISTPING) {
            showServerListPing = value.toBool();
            m_prefs.setBool(key, showServerListPing);
        } else if (key == SPKey_CUSTOMAPIBASEURL) {
            apiBaseUrl = value.toString();
            m_prefs.setString(key, apiBaseUrl);
        } else if (key == SPKey_CUSTOMISPROXY) {
            isProxy = value.toBool();
            m_prefs.setBool(key, isProxy);
            // Runs after the field is set, because the update reads isProxy and takes no argument.
            updateSystemProxyFlag();
        } else if (key == SPKey_CUSTOMPROXYPORT) {
            const QString text = value.toString().isEmpty() ? QStringLiteral("2080") : value.toString();
            const qint64 port = parseWhole(text);
            // The two ends differ: a port below 1 goes back to the default, while one above the
            // range is cut to the highest. So "0" gives "2080" and "70000" gives "65535".
            proxyPort = port < 1 ? QStringLiteral("2080") : port > 65535 ? QStringLiteral("65535") : text;
            m_prefs.setString(key, proxyPort);
        } else if (key == SPKey_CUSTOMISPROXYROUTETABLE) {
            isProxyRouteTable = value.toBool();
            m_prefs.setBool(key, isProxyRouteTable);
        }
    } catch (const std::exception &err) {
        // Only a run of digits too long for 64 bits gets here; nothing is stored.
        std::fprintf(stderr, "CustomSet.setVal %s: %s\n", qPrintable(key), err.what());
    }
}

std::optional<QString> CustomSet::systemProxyFlagPath() const
{
    const auto profile = m_paths.userProfileDir();
    if (!profile)
        return std::nullopt;
    return QDir(*profile).filePath(QStringLiteral("AppData/Local/Corvanet/system_proxy.flag"));
}

void CustomSet::updateSystemProxyFlag()
{
    // Without a profile folder there is no place for the flag, and the setting itself still holds.
    const auto path = systemProxyFlagPath();
    if (!path)
        return;
    const QString folder = QFileInfo(*path).absolutePath();
    // mkpath also succeeds when the folder is already there, so repeated updates pass.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "更新系统代理标志文件失败: cannot create %s\n", qPrintable(folder));
        return;
    }
    if (isProxy) {
        QFile f(*path);
        // Truncating first means that switching on twice still leaves a single "1" in the file.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("1", 1) != 1)
            std::fprintf(stderr, "更新系统代理标志文件失败: %s\n", qPrintable(f.errorString()));
    } else if (QFile::exists(*path) && !QFile::remove(*path)) {
        // The existence test comes first because remove returns false for a missing file, and
        // switching off with no flag present is not a failure.
        std::fprintf(stderr, "更新系统代理标志文件失败: cannot delete %s\n", qPrintable(*path));
    }
}

void useCustomSetInit(CustomSet &customSet)
{
    customSet.init();
}

} // namespace corvanet
