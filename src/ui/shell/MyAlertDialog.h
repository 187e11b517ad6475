#pragma once

#include "ui/shell/ModalLayer.h"

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QPushButton;

namespace corvanet {

class Navigator;

// The two-button confirmation dialog: title, content, then "取消"/"Cancel"
// and "确认"/"Confirm". A tap outside does not close it; the handlers close
// it (closeWith) and the value they close it with is the dialog's result.
class MyAlertDialog : public ModalLayer {
    Q_OBJECT
public:
    using Handler = std::function<void(MyAlertDialog &)>;

    MyAlertDialog(Navigator &navigator, const QString &title, const QString &content, Handler onCancel,
                  Handler onConfirm);

    // Opens a dialog over the navigator's window; yields what a handler closed it with.
    static QCoro::Task<QVariant> present(Navigator &navigator, QString title, QString content, Handler onCancel,
                                         Handler onConfirm);
    // The common use: Cancel closes with false, Confirm with true.
    static QCoro::Task<bool> ask(Navigator &navigator, QString title, QString content);

    // For tests and scripted runs: the next dialog opened over this navigator
    // is answered as if its Confirm (true) or Cancel (false) button was tapped,
    // right after it opens. Answers queue up in order.
    static void answerNext(Navigator &navigator, bool confirm);
    // The dialog currently open over the navigator, if any (topmost).
    static MyAlertDialog *current(Navigator &navigator);

    void tapCancel();
    void tapConfirm();
    QString title() const;
    QString content() const;

protected:
    void layoutContent() override;
    void onBack() override {}

private:
    void retranslate();

    Navigator &m_navigator;
    QWidget *m_card;
    QLabel *m_title;
    QLabel *m_content;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    Handler m_onCancel;
    Handler m_onConfirm;
};

} // namespace corvanet
