// The settings page's account card: who is signed in, and a button that asks the window to
// sign in or out.

#include "ui/settings/SettingsPage.h"

#include "account/SessionManager.h"
#include "settings/AppSettings.h"
#include "ui/workbench/AccountLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

void SettingsPage::buildAccountSection(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    auto *layout = qobject_cast<QVBoxLayout *>(card->layout());
    m_accountTitle = new QLabel(card);
    m_accountTitle->setObjectName(QStringLiteral("settingsPlanTitle"));
    m_accountDetail = new QLabel(card);
    m_accountDetail->setObjectName(QStringLiteral("mutedLabel"));
    m_accountDetail->setWordWrap(true);
    // The name comes from the server.
    m_accountDetail->setTextFormat(Qt::PlainText);
    m_accountButton = new QPushButton(card);
    m_accountButton->setCursor(Qt::PointingHandCursor);
    m_accountButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(m_accountTitle);
    layout->addWidget(m_accountDetail);
    layout->addWidget(m_accountButton, 0, Qt::AlignLeft);
    body->addWidget(card);
    connect(m_accountButton, &QAbstractButton::clicked, this, &SettingsPage::onAccountButtonClicked);
}

void SettingsPage::setAccountInfo(bool signedIn, const QString &name, const QString &email)
{
    m_accountSignedIn = signedIn;
    if (signedIn) {
        const bool hide = m_settings && m_settings->boolPref(QStringLiteral("email_privacy_enabled"));
        const qsizetype at = email.indexOf(QLatin1Char('@'));
        const QString shown = hide && at >= 0 ? email.left(1) + QStringLiteral("***") + email.mid(at) : email;
        // A name that is the address itself would show the hidden address again: with the
        // address hidden it is left out, as the window's account label does.
        const bool nameIsHiddenAddress = AccountLabel::display(name, email, m_settings) != name;
        m_accountTitle->setText(tr("Signed in"));
        m_accountDetail->setText(name.isEmpty() || nameIsHiddenAddress ? shown
                                                                       : QStringLiteral("%1 (%2)").arg(name, shown));
        m_accountButton->setText(tr("Sign out"));
        m_accountButton->setObjectName(QStringLiteral("ghostButton"));
    } else {
        m_accountTitle->setText(tr("Not signed in"));
        m_accountDetail->setText(tr("Sign in to unlock the cloud AI models."));
        m_accountButton->setText(tr("Sign in"));
        m_accountButton->setObjectName(QStringLiteral("primaryButton"));
    }
    // The style sheet rule of the new object name applies only after a fresh polish.
    m_accountButton->style()->unpolish(m_accountButton);
    m_accountButton->style()->polish(m_accountButton);
    m_accountButton->update();
}

void SettingsPage::syncAccountFromSession()
{
    const SessionManager *session = m_services.sessionManager;
    if (!session)
        return;
    setAccountInfo(session->isLoggedIn(), session->displayName(), m_settings->userEmail());
}

void SettingsPage::onAccountButtonClicked()
{
    if (m_accountSignedIn)
        emit signOutRequested();
    else
        emit signInRequested();
}
