#pragma once

#include "ui/shell/ModalLayer.h"

#include <QPixmap>
#include <QPointer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

namespace corvanet {

class Navigator;
class UpdateModalState;

// The update dialog: a white card over a dimmed page with the title and the
// offered version, the release notes in a small scrolling box, and
// "立即更新"/"Update immediately", which the download's progress bar and
// percentage replace while the package downloads. Only the optional update
// has a close button (below the card) and closes on the back action; a tap
// on the dimmed page never closes it. It grows in with a scale animation.
// It belongs to the window, not to a page: a sign-out or a 401 that replaces
// the pages leaves it open.
//
// A build that cannot update itself (no publisher key) never offers a
// download that must fail: the card says so and shows the package address
// with a button that opens it in the browser. A forced update still cannot be
// closed there: the backend has disabled this version, and the tray's exit
// ends the client.
class UpdateModal : public ModalLayer {
    Q_OBJECT
public:
    UpdateModal(Navigator &navigator, bool closable, QString content, QString fileUrl, QString lastVersion);
    ~UpdateModal() override;

    // Opens the dialog with its scale-in.
    void openAnimated();
    // The running scale-in (null when settled); tests finish it.
    QVariantAnimation *scaleIn() const { return m_scaleIn; }

    const std::shared_ptr<UpdateModalState> &state() const { return m_state; }
    QString content() const { return m_content; }
    QString fileUrl() const { return m_fileUrl; }
    QString lastVersion() const { return m_lastVersion; }

    // "立即更新": starts the update (ignored while one runs, and in a build
    // that cannot update itself).
    void tapUpdate();
    // Whether the dialog offers the download (false: it tells where to get it).
    bool offersSelfUpdate() const { return m_selfUpdate; }
    // Hands the package address to the browser (the build that cannot update itself).
    void tapOpenAddress();
    // The close button: only the optional dialog has one.
    void tapClose();

    // The topmost open update dialog over the navigator, if any.
    static UpdateModal *current(Navigator &navigator);

protected:
    void layoutContent() override;
    void onBack() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void refresh();
    void finishScaleIn();

    Navigator &m_navigator;
    bool m_selfUpdate;
    std::shared_ptr<UpdateModalState> m_state;
    QString m_content;
    QString m_fileUrl;
    QString m_lastVersion;

    QWidget *m_body;
    QWidget *m_card;
    QLabel *m_title;
    QLabel *m_version;
    QScrollArea *m_notesBox;
    QLabel *m_notes;
    QPushButton *m_button;
    QWidget *m_progressBox;
    QProgressBar *m_progress;
    QLabel *m_percent;
    QPushButton *m_close = nullptr;
    QLabel *m_manualNote = nullptr;
    QLabel *m_manualAddress = nullptr;
    QPushButton *m_openAddress = nullptr;

    QVariantAnimation *m_scaleIn = nullptr;
    qreal m_scale = 1.0;
    QPixmap m_snapshot;
};

} // namespace corvanet
