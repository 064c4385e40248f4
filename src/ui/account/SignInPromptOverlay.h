#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// The first-run invitation to sign in: a centred card over the window. Escape or a click
// outside the card only hides it.
class SignInPromptOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit SignInPromptOverlay(QWidget *parent = nullptr);

    void retranslateUi();

signals:
    void signInRequested();
    void registerRequested();
    void skipped();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QFrame *m_card = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_register = nullptr;
    QPushButton *m_skip = nullptr;
};
