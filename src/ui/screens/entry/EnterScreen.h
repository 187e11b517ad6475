#pragma once

#include "ui/shell/Screen.h"

#include <QPointF>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace corvanet {

namespace signin_ui {
class ClickableLabel;
}

// The taps on the logo ("1") and the headline ("2"); the settings screen
// opens when the text holds the code anywhere.
class EntryTapCode {
public:
    static inline const QString kCode = QStringLiteral("12122212");

    void tapLogo() { m_taps += QLatin1Char('1'); }
    void tapHeadline() { m_taps += QLatin1Char('2'); }
    // True (and the taps are forgotten) when the code was entered.
    bool takeCode()
    {
        if (!m_taps.contains(kCode))
            return false;
        m_taps.clear();
        return true;
    }
    const QString &taps() const { return m_taps; }

private:
    QString m_taps;
};

// The first screen of a user who is not signed in: slogan, language switch,
// the way to the quick login screen and, behind a tap code, to the settings
// screen. Route "EnterScreen" ("/enter").
class EnterScreen : public Screen {
    Q_OBJECT
public:
    EnterScreen(AppContext &context, Navigator &navigator, const QVariant &extra);

    void retranslate() override;
    void onShown() override;

    const EntryTapCode &tapCode() const { return m_tapCode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onLanguageButton();
    void start(QPointF tapInNavigator);

    EntryTapCode m_tapCode;
    // Where the start button was last released, in its own coordinates.
    std::optional<QPointF> m_release;
    QPushButton *m_lang;
    signin_ui::ClickableLabel *m_logo;
    signin_ui::ClickableLabel *m_headline;
    QLabel *m_subtitle;
    QPushButton *m_start;
};

} // namespace corvanet
