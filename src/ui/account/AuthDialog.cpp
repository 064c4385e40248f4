#include "ui/account/AuthDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AuthDialog::AuthDialog(Mode mode, QWidget *parent)
    : QDialog(parent)
    , m_mode(mode)
{
    setObjectName(QStringLiteral("authDialog"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("authDialogHeading"));
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    m_heading->setFont(headingFont);
    m_waiting = new QLabel(this);
    m_waiting->setObjectName(QStringLiteral("authDialogWaiting"));
    m_waiting->setWordWrap(true);
    m_waiting->hide();
    // A read-only field: the whole link stays selectable however long its codes are.
    m_link = new QLineEdit(this);
    m_link->setObjectName(QStringLiteral("authDialogLink"));
    m_link->setReadOnly(true);
    m_link->hide();
    // Server texts are shown as they are, never as markup.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("authDialogError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("authDialogCancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);

    layout->addWidget(m_heading);
    layout->addWidget(m_waiting);
    layout->addWidget(m_link);
    layout->addWidget(m_error);
    layout->addStretch(1);
    layout->addLayout(buttons);

    setMinimumWidth(380);
    retranslateUi();
}

void AuthDialog::setMode(Mode mode)
{
    m_mode = mode;
    retranslateUi();
}

void AuthDialog::retranslateUi()
{
    setWindowTitle(tr("Account"));
    m_heading->setText(m_mode == Signup ? tr("Create your account") : tr("Sign in"));
    m_waiting->setText(tr("Complete sign-in in the browser, then return here."));
    m_cancel->setText(tr("Cancel"));
}

void AuthDialog::clearError()
{
    setError(QString());
}

void AuthDialog::clearSecrets()
{
    m_url = QUrl();
    m_link->clear();
    m_link->hide();
}

void AuthDialog::startBrowserAuth()
{
    clearError();
    emit browserAuthRequested(m_mode == Signup ? QStringLiteral("signup") : QStringLiteral("login"));
}

void AuthDialog::setLoginUrl(const QUrl &url)
{
    m_url = url;
    m_link->setText(url.toString());
    m_link->setCursorPosition(0);
    m_link->setVisible(!url.isEmpty());
}

void AuthDialog::setError(const QString &message)
{
    m_error->setText(message.trimmed());
    m_error->setVisible(!message.trimmed().isEmpty());
}

void AuthDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_waiting->setVisible(busy);
}
