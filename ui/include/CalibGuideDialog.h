// The calibration guide window: a large picture or animation of the gesture,
// the step title, a big countdown, the do and don't parts of the instruction
// and a coloured status line. Non-modal, fed by the calibration tab; closing
// it by hand emits dismissedByUser. GUI thread.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QLabel;
class QMovie;

namespace orv {

class CalibGuideDialog : public QDialog {
    Q_OBJECT
public:
    explicit CalibGuideDialog(QWidget* parent = nullptr);

    void setGuide(const QString& title, const QString& instruction, const QString& mediaPath,
                  const QString& statusLine, bool interrupted);
    void setStatusLine(const QString& statusLine, bool interrupted);
    void setMediaPath(const QString& path);
    void showGuide(bool raise);
    void hideGuide();

    // For tests and the tab: what the window shows.
    QString titleText() const;
    QString countdownText() const;
    QString doText() const;
    QString dontText() const;
    bool dontVisible() const;
    QString mediaText() const;
    bool hasMovie() const { return m_movie != nullptr; }
    bool hasPicture() const { return !m_mediaPixmap.isNull(); }
    QMovie* movie() const { return m_movie; }

signals:
    void dismissedByUser();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void rescaleMedia();
    void applyStatusTone(bool interrupted, bool capturing, bool busy);
    void showMissingMedia();
    int mediaSide() const;

    QLabel* m_mediaLabel;
    QLabel* m_titleLabel;
    QLabel* m_countdownLabel;
    QLabel* m_doLabel;
    QLabel* m_dontLabel;
    QLabel* m_statusLabel;
    QMovie* m_movie = nullptr;
    QString m_mediaPath;
    QPixmap m_mediaPixmap;
    bool m_hidingByCode = false;
};

} // namespace orv
