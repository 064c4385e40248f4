#pragma once

#include <QList>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// The first-run invitation to sign in, create an account or skip: a centred card over a
// veil that covers the window. Escape or a press beside the card only hides it.
class SignInPromptOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit SignInPromptOverlay(QWidget *parent = nullptr);

    void retranslateUi();
    // The card is the overlay's width less 48, kept between 280 and 400.
    void applyCardWidth();

signals:
    void signInRequested();
    void registerRequested();
    void skipped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A frame: the sheets select QFrame#signInPromptCard.
    QFrame *m_card = nullptr;
    QLabel *m_mark = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QList<QLabel *> m_features;
    QPushButton *m_primary = nullptr;
    QPushButton *m_secondary = nullptr;
    QPushButton *m_skip = nullptr;
};
