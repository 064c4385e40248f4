/*
 * Builds one of two forms from a GitAuthRequest: an explanation with a Close button for SSH, or a
 * sign-in form for every other kind. Texts from the request pass through shownTarget() or
 * shownMessage(), which strip credentials from URLs, and then plainLabel(), which keeps markup
 * literal. Only signIn() accepts the dialog, and only with both fields filled, so the caller
 * should read username(), password() and store() after an accepted result.
 */
#include "ui/scm/GitCredentialDialog.h"

#include "git/GitParsers.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSshMessageChars = 500;
constexpr int kHttpsMessageChars = 400;

// The URL, host and message come from the repository's configuration and from git's
// output: shown as plain text, and never with credentials a URL carries.
QLabel *plainLabel(const QString &text, const char *objectName, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setText(text);
    return label;
}

QString shownTarget(const GitAuthRequest &request)
{
    // Falls back step by step: the URL without its user part, then the host, then a general
    // phrase, so the sentence around it never has a gap.
    const QString url = GitParsers::withoutUserInfo(request.remoteUrl).trimmed();
    if (!url.isEmpty())
        return url;
    const QString host = request.host.trimmed();
    // Called through the class because this is a free function; the text then shares the
    // translation context of the dialog's own tr() calls.
    return host.isEmpty() ? GitCredentialDialog::tr("the remote") : host;
}

QString shownMessage(const GitAuthRequest &request, int maxChars)
{
    // Credentials are removed before the cut, so the limit cannot split a URL before it has been
    // recognised. A cleaned message of 450 characters shows whole in the SSH form (500) and loses
    // its last 50 in the other (400).
    return GitParsers::withoutUrlCredentials(request.message).trimmed().left(maxChars);
}

QLabel *caption(const QString &text, QWidget *parent)
{
    return plainLabel(text, "authFieldLabel", parent, false);
}

} // namespace

GitCredentialDialog::GitCredentialDialog(const GitAuthRequest &request, const ThemeManager *theme,
                                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("gitCredentialDialog"));
    setModal(true);
    setMinimumWidth(460);
    setWindowTitle(tr("Git Authentication"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    const QString target = shownTarget(request);

    if (request.kind == GitAuthRequest::Ssh) {
        layout->addWidget(plainLabel(tr("SSH authentication failed"), "authTitle", this, false));
        layout->addWidget(plainLabel(tr("Git could not use your SSH key for %1.\nAdd the key to ssh-agent, "
                                        "confirm the passphrase, or switch the remote to HTTPS and use a "
                                        "personal access token.")
                                         .arg(target),
                                     "sectionHint", this, true));
        const QString message = shownMessage(request, kSshMessageChars);
        if (!message.isEmpty())
            layout->addWidget(plainLabel(message, "mutedLabel", this, true));
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *close = new QPushButton(tr("Close"), this);
        close->setObjectName(QStringLiteral("authPrimaryButton"));
        close->setDefault(true);
        row->addWidget(close);
        layout->addLayout(row);
        // Close rejects, as there is nothing to hand back: this form never ends as accepted.
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        close->setFocus();
        // Leaves m_username, m_password and m_remember null, which is why the getters test them
        // before use.
        return;
    }

    layout->addWidget(plainLabel(tr("Sign in to Git remote"), "authTitle", this, false));
    layout->addWidget(plainLabel(tr("Push and pull to %1 need credentials.\nGitHub, GitLab, and Azure DevOps "
                                    "expect a personal access token as the password.")
                                     .arg(target),
                                 "sectionHint", this, true));
    layout->addWidget(caption(tr("Username"), this));
    m_username = new QLineEdit(this);
    m_username->setPlaceholderText(tr("Username or email"));
    m_username->setText(request.username);
    layout->addWidget(m_username);
    layout->addWidget(caption(tr("Password or token"), this));
    m_password = new PasswordLineEdit(theme, this);
    m_password->setPlaceholderText(tr("Password or personal access token"));
    layout->addWidget(m_password);
    m_remember = new QCheckBox(tr("Remember with Git credential helper"), this);
    m_remember->setChecked(true);
    layout->addWidget(m_remember);
    const QString message = shownMessage(request, kHttpsMessageChars);
    if (!message.isEmpty())
        layout->addWidget(plainLabel(message, "mutedLabel", this, true));

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    // Keeps Cancel from becoming the default button when it gets the focus, so Return still means
    // Sign in.
    cancel->setAutoDefault(false);
    auto *signIn = new QPushButton(tr("Sign in"), this);
    signIn->setObjectName(QStringLiteral("authPrimaryButton"));
    signIn->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(signIn);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(signIn, &QPushButton::clicked, this, &GitCredentialDialog::signIn);
    // Return goes through the button's click and so through the check in signIn(); connecting it
    // to accept() would let empty fields pass.
    connect(m_password, &PasswordLineEdit::returnPressed, signIn, &QPushButton::click);

    // The focus goes to the first field still to be filled: the password when the request already
    // brought a user name.
    if (m_username->text().isEmpty())
        m_username->setFocus();
    else
        m_password->edit()->setFocus();
}

GitCredentialDialog::~GitCredentialDialog() = default;

QString GitCredentialDialog::username() const
{
    return m_username ? m_username->text().trimmed() : QString();
}

QString GitCredentialDialog::password() const
{
    return m_password ? m_password->text() : QString();
}

bool GitCredentialDialog::store() const
{
    return m_remember && m_remember->isChecked();
}

// The user name is tested trimmed and the password as typed: a name of three blanks counts as
// empty and keeps the dialog open, while a password of three blanks is accepted.
void GitCredentialDialog::signIn()
{
    // Nothing to send yet: the form stays as it is, without a message.
    if (username().isEmpty() || password().isEmpty())
        return;
    accept();
}
