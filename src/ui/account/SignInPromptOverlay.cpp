#include "ui/account/SignInPromptOverlay.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

SignInPromptOverlay::SignInPromptOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("signInPromptOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("signInPromptCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(24, 20, 24, 20);
    card->setSpacing(10);
    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("signInPromptTitle"));
    m_signIn = new QPushButton(m_card);
    m_register = new QPushButton(m_card);
    m_skip = new QPushButton(m_card);
    m_signIn->setObjectName(QStringLiteral("signInPromptPrimary"));
    m_register->setObjectName(QStringLiteral("signInPromptSecondary"));
    m_skip->setObjectName(QStringLiteral("signInPromptSkip"));
    m_skip->setFlat(true);
    card->addWidget(m_title);
    card->addWidget(m_signIn);
    card->addWidget(m_register);
    card->addWidget(m_skip);
    outer->addWidget(m_card);
    connect(m_signIn, &QPushButton::clicked, this, &SignInPromptOverlay::signInRequested);
    connect(m_register, &QPushButton::clicked, this, &SignInPromptOverlay::registerRequested);
    connect(m_skip, &QPushButton::clicked, this, &SignInPromptOverlay::skipped);
    retranslateUi();
}

void SignInPromptOverlay::retranslateUi()
{
    m_title->setText(tr("Sign in to Vorlix"));
    m_signIn->setText(tr("Sign in"));
    m_register->setText(tr("Create account"));
    m_skip->setText(tr("Skip"));
}

void SignInPromptOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SignInPromptOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint())) {
        hide();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
