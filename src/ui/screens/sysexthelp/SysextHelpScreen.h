#pragma once

#include "ui/shell/Screen.h"

#include <QList>
#include <QVariant>

class QLabel;
class QScrollArea;

namespace corvanet {

// Static help: how to activate the macOS edition's system extension. No
// screen of this client opens it; it is reached by its route only.
class SysextHelpScreen : public Screen {
    Q_OBJECT
public:
    static inline const QStringList kPictures = {
        QStringLiteral(":/assets/images/help1.png"), QStringLiteral(":/assets/images/help2.png"),
        QStringLiteral(":/assets/images/help3.png"), QStringLiteral(":/assets/images/help4.png")};

    SysextHelpScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});

    void retranslate() override;

private:
    QLabel *m_title;
    QLabel *m_oldCaption;
    QLabel *m_newCaption;
    QLabel *m_note;
    QScrollArea *m_scroll;
};

} // namespace corvanet
