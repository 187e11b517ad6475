#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

namespace corvanet {

class Lang;

// Qt's own texts (the context menus of text fields, standard buttons and
// dialogs) in the client's language: Qt Base's catalogue for the language's
// locale is installed in the application while it exists, and replaced on
// every language switch. Without a catalogue Qt keeps its built-in English.
class QtTranslations : public QObject {
    Q_OBJECT
public:
    // `directory`: where Qt's catalogues lie; empty means Qt's own folder.
    explicit QtTranslations(Lang &lang, QString directory = {}, QObject *parent = nullptr);
    ~QtTranslations() override;

    // A catalogue is installed for the current language.
    bool isInstalled() const { return m_translator != nullptr; }

private:
    void apply();

    Lang &m_lang;
    QString m_directory;
    std::unique_ptr<QTranslator> m_translator;
};

} // namespace corvanet
