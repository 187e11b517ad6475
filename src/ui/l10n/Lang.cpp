/*
 * Settles the language code at construction, then flips and stores it on request; the code held in
 * memory selects each text and the locale.
 */
#include "ui/l10n/Lang.h"

#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"

namespace corvanet {

Lang::Lang(PreferenceStore &prefs, const QString &systemLocale, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_code(initialCode(prefs.getString(PrefKey::SPKey_LOCALE), systemLocale))
{
}

QString Lang::initialCode(const std::optional<QString> &stored, const QString &systemLocale)
{
    if (!stored)
        return systemLocale.contains(kZh) ? kZh : kEn;
    if (*stored == kZh || *stored == kEn)
        return *stored;
    return kZh;
}

QLocale Lang::locale() const
{
    return isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
}

void Lang::switchLocale()
{
    // Memory and store are both updated before changed() goes out, so slots that call locale() or
    // tr2() already get the new language.
    m_code = isChinese() ? kEn : kZh;
    m_prefs.setString(PrefKey::SPKey_LOCALE, m_code);
    emit changed(m_code);
}

QList<QLocale> Lang::all()
{
    return {QLocale(QLocale::English), QLocale(QLocale::Chinese, QLocale::China)};
}

} // namespace corvanet
