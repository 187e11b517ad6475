#pragma once

#include "ui/shell/ModalLayer.h"

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace corvanet {

class Navigator;

// A modal sheet that slides up from the bottom of the window over a dimmed
// page; a tap outside closes it (with an invalid value). Put any content in
// it with setContent(), or use ActionSheet for the usual list of actions.
class BottomSheet : public ModalLayer {
    Q_OBJECT
public:
    explicit BottomSheet(Navigator &navigator);

    // The sheet's panel content (the sheet takes ownership).
    void setContent(QWidget *content);
    // Opens the sheet with its slide-up.
    void openSheet();
    // The running slide (null when settled); tests finish it.
    QVariantAnimation *slide() const { return m_slide; }

    // The topmost open sheet over the navigator, if any.
    static BottomSheet *current(Navigator &navigator);

protected:
    void layoutContent() override;
    Navigator &navigator() const { return m_navigator; }

private:
    Navigator &m_navigator;
    QWidget *m_panel = nullptr;
    QVariantAnimation *m_slide = nullptr;
    qreal m_progress = 1.0;
};

// An action sheet: an optional message, a group of actions, and a separate
// cancel button below them. Actions call their handler and leave the sheet
// open unless the handler closes it (closeWith).
class ActionSheet : public BottomSheet {
    Q_OBJECT
public:
    using Handler = std::function<void(ActionSheet &)>;

    ActionSheet(Navigator &navigator, const QString &message, const QString &cancelText);

    // isDefault: bold; isDestructive: red.
    QPushButton *addAction(const QString &text, Handler handler, bool isDefault = false, bool isDestructive = false);
    QPushButton *actionButton(int index) const;
    QPushButton *cancelButton() const { return m_cancel; }
    QString message() const;

    // Opens a sheet of `actions`; yields the index chosen (the sheet then
    // closes), or -1 for Cancel or a tap outside.
    static QCoro::Task<int> choose(Navigator &navigator, QString message, QStringList actions, QString cancelText);

private:
    QWidget *m_group;
    QVBoxLayout *m_groupLayout;
    QLabel *m_message;
    QPushButton *m_cancel;
    QList<QPushButton *> m_actions;
};

} // namespace corvanet
