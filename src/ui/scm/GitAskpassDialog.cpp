#include "ui/scm/GitAskpassDialog.h"

#include "git/GitTypedCredentials.h"
#include "ssh/SshCredentialStore.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>

#include <unistd.h>

namespace {

// The answer channel git and ssh read: one line, nothing else.
int writeAskpassStdout(const QString &answer)
{
    const QByteArray bytes = answer.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return 0;
}

bool sshMode()
{
    return !qEnvironmentVariableIsEmpty("VORLIX_SSH_ASKPASS");
}

// Whole words only: "hotpot" or a host named "tokenhub" asks for nothing secret.
bool asksForSecret(const QString &prompt)
{
    static const QRegularExpression words(
        QStringLiteral(R"((?<![\w])(password|passphrase|token|secret|verification\s+code|otp|challenge|2fa|)"
                       R"(authenticator)(?![\w]))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return words.match(prompt).hasMatch();
}

// The connection's own identity the prompt asks for: the target when the prompt names
// nobody, else the target or a jump host the prompt names. A server's prompt naming
// anyone else gets nothing stored, so the password is never offered to that name later.
QString rememberedIdentity(const QString &prompt)
{
    const QString target = qEnvironmentVariable("VORLIX_SSH_TARGET").trimmed();
    if (SshCredentialStore::identityFromPrompt(prompt, QString()).isEmpty())
        return target;
    QStringList chain{target};
    chain += qEnvironmentVariable("VORLIX_SSH_CHAIN").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : std::as_const(chain)) {
        const QString id = entry.trimmed();
        if (!id.isEmpty() && SshCredentialStore::identityMatchesPrompt(id, prompt))
            return id;
    }
    return QString();
}

// A failure to store leaves the answer as it is.
void rememberSshSecret(const QString &prompt, const QString &value)
{
    if (SshCredentialStore::looksLikePassphrasePrompt(prompt)) {
        // What is typed for a server's text is never kept as a key's passphrase.
        const QString keyPath = SshCredentialStore::ownPassphraseKeyPath(prompt);
        if (!keyPath.isEmpty())
            SshCredentialStore::writePassphrase(keyPath, value);
        return;
    }
    if (SshCredentialStore::looksLikeOtpPrompt(prompt))
        return;
    const QString identity = rememberedIdentity(prompt);
    if (!identity.isEmpty())
        SshCredentialStore::writePassword(identity, value);
}

// ssh's prompt: the session password the connect dialog took, else a stored secret of
// this connection; empty when the user has to be asked.
QString sshAnswerWithoutDialog(const QString &prompt)
{
    const QString target = qEnvironmentVariable("VORLIX_SSH_TARGET");
    const QString secret = qEnvironmentVariable("VORLIX_SSH_SECRET");
    if (!secret.isEmpty() && !SshCredentialStore::shouldPromptInteractively(prompt)
        && SshCredentialStore::identityMatchesPrompt(target, prompt))
        return secret;
    return SshCredentialStore::readSecret(prompt, target);
}

// Whether this askpass child was started by git itself (git or one of its remote
// helpers), as the kernel names the parent's program; ssh, a hook or a helper script is not.
bool startedByGit()
{
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/" + QByteArray::number(qint64(::getppid())) + "/exe";
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const QByteArray name = QByteArray(target, n).split('/').last();
    return name == "git" || name.startsWith("git-remote-");
}

// git's own prompt answered with what the user typed into the window's credential dialog
// for this run (GitTypedCredentials decides which prompt gets what). Every other prompt of
// the run (ssh's own, a jump host's, a server's text) gets nothing here and is asked again.
QString typedAnswer(const QString &prompt)
{
    static const QRegularExpression gitPrompt(QStringLiteral("^(Username|Password) for '[^'\\n]+': $"));
    if (!gitPrompt.match(prompt).hasMatch() || !startedByGit())
        return QString();
    return GitTypedCredentials::ask(prompt);
}

// The askpass child always looks the same, whatever theme the user chose.
void applyAskpassLook()
{
    QFile sheet(QStringLiteral(":/themes/dark.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QApplication::setWindowIcon(BrandMark::windowIcon());
}

QLabel *plainLabel(const QString &text, const char *objectName, QWidget *parent)
{
    // git, ssh and the server write these texts; markup in them is shown as it is.
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

GitAskpassDialog::GitAskpassDialog(const QString &prompt, const ThemeManager *theme, QWidget *parent)
    : QDialog(parent)
{
    const bool ssh = sshMode();
    setObjectName(QStringLiteral("gitAskpassDialog"));
    setModal(true);
    setMinimumWidth(420);
    setWindowTitle(ssh ? QStringLiteral("SSH Authentication") : QStringLiteral("Git Authentication"));
    m_secret = asksForSecret(prompt);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(ssh ? QStringLiteral("SSH needs credentials")
                                     : QStringLiteral("Git needs credentials"),
                                 "authTitle", this));
    QLabel *hint = plainLabel(prompt.isEmpty() ? QStringLiteral("Password") : prompt, "sectionHint", this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    QWidget *focus = nullptr;
    if (m_secret) {
        m_secretField = new PasswordLineEdit(theme, this);
        m_secretField->setPlaceholderText(ssh ? QStringLiteral("Password, passphrase, or verification code")
                                              : QStringLiteral("Password, token, or passphrase"));
        connect(m_secretField, &PasswordLineEdit::returnPressed, this, &QDialog::accept);
        layout->addWidget(m_secretField);
        focus = m_secretField->edit();
    } else {
        m_plainField = new QLineEdit(this);
        m_plainField->setPlaceholderText(QStringLiteral("Username"));
        connect(m_plainField, &QLineEdit::returnPressed, this, &QDialog::accept);
        layout->addWidget(m_plainField);
        focus = m_plainField;
    }
    if (ssh && m_secret && !SshCredentialStore::looksLikeOtpPrompt(prompt)) {
        m_remember = new QCheckBox(QStringLiteral("Remember password for this host"), this);
        m_remember->setChecked(true);
        layout->addWidget(m_remember);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    auto *ok = new QPushButton(QStringLiteral("Continue"), this);
    ok->setObjectName(QStringLiteral("authPrimaryButton"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    focus->setFocus();
}

GitAskpassDialog::~GitAskpassDialog() = default;

QString GitAskpassDialog::value() const
{
    if (m_secretField)
        return m_secretField->text();
    if (m_plainField)
        return m_plainField->text().trimmed();
    return QString();
}

bool GitAskpassDialog::remember() const
{
    return m_remember && m_remember->isChecked();
}

QString GitAskpassDialog::promptFromArguments(const QStringList &arguments)
{
    const QStringList rest = arguments.mid(1);
    const qsizetype marker = rest.indexOf(QStringLiteral("--git-askpass"));
    QStringList words;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (i == marker)
            continue;
        if (i < marker && rest.at(i).startsWith(QLatin1Char('-')))
            continue;
        words.append(rest.at(i));
    }
    // As git or ssh wrote it: their prompts end in ": ", and a prompt is compared whole.
    return words.join(QLatin1Char(' '));
}

int GitAskpassDialog::run(const QStringList &arguments)
{
    const QString prompt = promptFromArguments(arguments);
    const bool ssh = sshMode();
    if (ssh) {
        const QString answer = sshAnswerWithoutDialog(prompt);
        if (!answer.isEmpty())
            return writeAskpassStdout(answer);
    } else if (const QString typed = typedAnswer(prompt); !typed.isEmpty()) {
        return writeAskpassStdout(typed);
    }
    // A window on a platform that shows nothing would wait for ever, and git or ssh with it.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return 1;

    // The askpass process has no theme of its own: it draws in the dark one.
    applyAskpassLook();
    GitAskpassDialog dialog(prompt, nullptr, nullptr);
    // Started by git or ssh, not by a window: come forward so typing reaches the field.
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted)
        return 1;
    const QString value = dialog.value();
    if (ssh && dialog.remember() && !value.isEmpty())
        rememberSshSecret(prompt, value);
    return writeAskpassStdout(value);
}
