/*
 * Builds a help page with one picture card for macOS before 15, a second card for 15 and later,
 * and a card with a note. The constructor creates the widgets once and leaves the captions and the
 * note empty; retranslate() fills in the texts and can run again after a language change. The
 * pictures come from kPictures in order: the first entry goes to the first card, the rest to the
 * second. Picture derives its height from the width the layout gives it, so the page does no size
 * arithmetic itself.
 */
#include "ui/screens/sysexthelp/SysextHelpScreen.h"

#include "ui/screens/setting/PageChrome.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanet {

namespace {

// A picture as wide as its place, keeping its proportions.
class Picture final : public QWidget {
public:
    Picture(const QString &path, QWidget *parent) : QWidget(parent), m_pixmap(path)
    {
        // Not Fixed: a fixed height would cap it at the size hint's height.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells the layout that the height follows from the width, in line with
        // hasHeightForWidth() below.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumWidth(120);
    }
    const QPixmap &pixmap() const { return m_pixmap; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // A pixmap of 800 x 600 given a width of 400 gets the height 400 * 600 / 800 = 300. A
        // picture that did not load gives 0, which also keeps the division away from a zero width.
        return m_pixmap.isNull() ? 0 : qRound(qreal(w) * m_pixmap.height() / m_pixmap.width());
    }
    // The width of 320 is only a preference; the height comes from the same ratio, so an 800 x 600
    // pixmap hints 320 x 240.
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_pixmap.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // Keep the proportions even when the layout is a pixel off.
        const QSizeF fitted = QSizeF(m_pixmap.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        // Splits the spare space evenly: a fitted picture of 300 x 200 in a widget of 300 x 202
        // starts at y = 1.
        target.moveCenter(QRectF(rect()).center());
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        // The clip has to be set before the pixmap is drawn, since it is what rounds the corners.
        p.setClipPath(clip);
        p.drawPixmap(target, m_pixmap, QRectF(m_pixmap.rect()));
    }

private:
    QPixmap m_pixmap;
};

QLabel *caption(QWidget *parent, const QString &objectName)
{
    auto *l = new QLabel(parent);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:16px;font-weight:600;background:transparent;")
                         .arg(chrome::cssColor(chrome::kText)));
    return l;
}

// The index counts from 1 and only goes into the object name.
QWidget *picture(QWidget *parent, const QString &path, int index)
{
    auto *w = new Picture(path, parent);
    w->setObjectName(QStringLiteral("sysextHelpPicture%1").arg(index));
    return w;
}

} // namespace

SysextHelpScreen::SysextHelpScreen(AppContext &ctx, Navigator &navigator, const QVariant &)
    : Screen(ctx, navigator)
{
    const chrome::Page pg = chrome::buildPage(*this, QStringLiteral("sysextHelp"));
    m_title = pg.title;
    m_scroll = pg.scroll;

    // The first card of the column: macOS before 15.
    pg.card->setObjectName(QStringLiteral("sysextHelpCardBefore15"));
    // The selector repeats the object name set above, so the white background and the radius apply
    // to this card and not to the labels inside it. The two names must change together.
    pg.card->setStyleSheet(QStringLiteral("#sysextHelpCardBefore15{background:white;border-radius:16px;}"));
    pg.cardLayout->setSpacing(12);
    m_oldCaption = caption(pg.card, QStringLiteral("sysextHelpCaptionBefore15"));
    pg.cardLayout->addWidget(m_oldCaption);
    pg.cardLayout->addWidget(picture(pg.card, kPictures.at(0), 1));

    QFrame *from15 = chrome::extraCard(pg.column, QStringLiteral("sysextHelpCardFrom15"));
    m_newCaption = caption(from15, QStringLiteral("sysextHelpCaptionFrom15"));
    from15->layout()->addWidget(m_newCaption);
    // Entry 0 is already in the first card. The names go on from there: i = 1 gives
    // sysextHelpPicture2.
    for (int i = 1; i < kPictures.size(); ++i)
        from15->layout()->addWidget(picture(from15, kPictures.at(i), i + 1));
    chrome::addCard(pg, from15);

    QFrame *noteCard = chrome::extraCard(pg.column, QStringLiteral("sysextHelpCardNote"));
    m_note = new QLabel(noteCard);
    m_note->setObjectName(QStringLiteral("sysextHelpNote"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color:%1;font-size:14px;background:transparent;")
                              .arg(chrome::cssColor(chrome::kLabel)));
    noteCard->layout()->addWidget(m_note);
    chrome::addCard(pg, noteCard);
}

void SysextHelpScreen::retranslate()
{
    m_title->setText(tr2(QStringLiteral("激活系统扩展"), QStringLiteral("Activate system extension")));
    m_oldCaption->setText(tr2(QStringLiteral("Macos版本小于15"), QStringLiteral("Macos version is less than 15")));
    m_newCaption->setText(tr2(QStringLiteral("Macos版本大于等于15"),
                              QStringLiteral("Macos version is greater than or equal to 15")));
    m_note->setText(tr2(
        QStringLiteral("若无上述教程的按钮提示，请卸载软件后(注意，废纸篓里的app也需要清理)，重启电脑。重新安装后重试上述步骤"),
        QStringLiteral("If there is no button prompt as shown in the above tutorial, please uninstall the software "
                       "(note that apps in the Trash also need to be cleaned up), restart the computer, and reinstall "
                       "it and try the above steps again.")));
}

} // namespace corvanet
