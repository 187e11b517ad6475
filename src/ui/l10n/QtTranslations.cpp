#include "ui/l10n/QtTranslations.h"

#include "ui/l10n/Lang.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace corvanet {

QtTranslations::QtTranslations(Lang &lang, QString directory, QObject *parent)
    : QObject(parent), m_lang(lang),
      m_directory(directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : std::move(directory))
{
    apply();
    connect(&lang, &Lang::changed, this, &QtTranslations::apply);
}

QtTranslations::~QtTranslations()
{
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
}

void QtTranslations::apply()
{
    // The new catalogue goes in before the old one leaves, so texts switch
    // once and never pass through English on the way.
    // Widgets, dialogs and menus are all Qt Base's: its catalogue alone,
    // not the "qt" bundle, which also wants catalogues of modules not used.
    auto next = std::make_unique<QTranslator>();
    if (next->load(m_lang.locale(), QStringLiteral("qtbase"), QStringLiteral("_"), m_directory))
        QCoreApplication::installTranslator(next.get());
    else
        next.reset(); // not installed: Qt's built-in English stays
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
    m_translator = std::move(next);
}

} // namespace corvanet
