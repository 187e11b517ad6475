#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

namespace corvanet {

class PreferenceStore;

// The current language ("zh" or "en"), kept in SPKey_LOCALE. Every visible
// text is a Chinese/English pair chosen here with tr2(); a switch emits
// changed() so every live screen re-applies its texts in place.
class Lang : public QObject {
    Q_OBJECT
public:
    static inline const QString kZh = QStringLiteral("zh");
    static inline const QString kEn = QStringLiteral("en");

    // `systemLocale` is the operating system's locale name (zh_CN, en_US...).
    explicit Lang(PreferenceStore &prefs, const QString &systemLocale = QLocale::system().name(),
                  QObject *parent = nullptr);

    // First-start rules: a stored "zh"/"en" wins; nothing stored follows the
    // system locale (anything containing "zh" is Chinese, the rest English);
    // any other stored value, the empty text included, is Chinese.
    static QString initialCode(const std::optional<QString> &stored, const QString &systemLocale);

    const QString &code() const { return m_code; }
    bool isChinese() const { return m_code == kZh; }
    QString tr2(const QString &zh, const QString &en) const { return isChinese() ? zh : en; }
    // The locale a code selects among the supported ones.
    QLocale locale() const;

    // zh <-> en; the new code is stored and announced at once.
    void switchLocale();

    // Supported locales, in order: English, then Chinese (China).
    static QList<QLocale> all();

signals:
    void changed(const QString &code);

private:
    PreferenceStore &m_prefs;
    QString m_code;
};

} // namespace corvanet
