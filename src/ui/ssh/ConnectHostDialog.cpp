/*
 * Builds a modal dialog that collects an SSH target, an optional password and a remember choice,
 * then leaves the connecting to its caller. Each change of the host text runs two updates: one
 * enables the Connect button, the other starts a background look-up for the hint. The look-up
 * resolves the target against the user's configuration, and its facts come back to be turned into
 * one of the hint sentences. A request counter shared by these steps drops answers that newer text
 * has overtaken. The button and Return in either field all lead to the same final check before the
 * dialog accepts.
 */
#include "ui/ssh/ConnectHostDialog.h"

#include "core/AsyncWork.h"
#include "ssh/SshConfig.h"
#include "ssh/SshCredentialStore.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *label(const QString &text, const char *objectName, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(objectName));
    return l;
}

} // namespace

ConnectHostDialog::ConnectHostDialog(const QStringList &aliases, const QString &initialTarget,
                                     const ThemeManager *theme, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("connectHostDialog"));
    setWindowTitle(tr("Connect to Host"));
    setModal(true);
    setMinimumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    layout->addWidget(label(tr("Connect to SSH host"), "authTitle", this));
    QLabel *intro = label(tr("Choose a host from ~/.ssh/config or enter user@host:port.\n"
                             "The password is stored on this computer and reused silently."),
                          "sectionHint", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    layout->addWidget(label(tr("Host"), "authFieldLabel", this));
    m_host = new QComboBox(this);
    m_host->setEditable(true);
    // Without this, Return would add the typed text to the list of aliases.
    m_host->setInsertPolicy(QComboBox::NoInsert);
    m_host->addItems(aliases);
    m_host->lineEdit()->setPlaceholderText(tr("alias or user@host:port"));
    layout->addWidget(m_host);

    layout->addWidget(label(tr("Password"), "authFieldLabel", this));
    m_password = new PasswordLineEdit(theme, this);
    m_password->setPlaceholderText(tr("Leave empty to use a saved password"));
    layout->addWidget(m_password);

    m_remember = new QCheckBox(tr("Remember password"), this);
    m_remember->setChecked(true);
    layout->addWidget(m_remember);

    // It names the jump hosts of the user's configuration: plain text, never markup.
    m_hint = label(QString(), "mutedLabel", this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    row->addWidget(cancel);
    m_connect = new QPushButton(tr("Connect"), this);
    m_connect->setObjectName(QStringLiteral("authPrimaryButton"));
    m_connect->setDefault(true);
    row->addWidget(m_connect);
    layout->addLayout(row);

    const QString initial = initialTarget.trimmed();
    // With no initial target the box keeps the first alias, which Qt selects when items enter an
    // empty box.
    if (!initial.isEmpty()) {
        // The match is exact and minds case: with the alias "web", an initial "Web" gives -1 and
        // is put in as free text instead.
        const int index = m_host->findText(initial, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_host->setCurrentIndex(index);
        else
            m_host->setEditText(initial);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_connect, &QPushButton::clicked, this, &ConnectHostDialog::tryConnect);
    // Connected only after the initial target is set, so filling the box starts no look-ups of its
    // own.
    connect(m_host, &QComboBox::currentTextChanged, this, [this] {
        syncConnectEnabled();
        syncSavedPasswordHint();
    });
    // The box keeps Return to itself, so it never reaches the dialog's default button.
    connect(m_host->lineEdit(), &QLineEdit::returnPressed, m_connect, &QPushButton::click);
    // A click on a disabled button does nothing, so Return with a blank host leaves the dialog
    // open.
    connect(m_password, &PasswordLineEdit::returnPressed, m_connect, &QPushButton::click);

    // No signal has reported the initial text, so both states are brought up to date by hand once.
    syncConnectEnabled();
    syncSavedPasswordHint();
    m_host->setFocus();
}

QString ConnectHostDialog::target() const
{
    return m_host ? m_host->currentText().trimmed() : QString();
}

QString ConnectHostDialog::password() const
{
    return m_password ? m_password->text() : QString();
}

bool ConnectHostDialog::rememberPassword() const
{
    return m_remember && m_remember->isChecked();
}

void ConnectHostDialog::syncConnectEnabled()
{
    // The target is trimmed, so a host of blanks alone keeps the button disabled.
    m_connect->setEnabled(!target().isEmpty());
}

void ConnectHostDialog::syncSavedPasswordHint()
{
    // Counted before the empty check, so clearing the field also outdates a look-up still running:
    // if "web" was request 4, clearing makes 5, and the late answer for 4 is dropped.
    const quint64 request = ++m_hintRequest;
    const QString current = target();
    if (current.isEmpty()) {
        m_hint->setText(hintText(current, {}));
        return;
    }
    // The work captures only a copy of the text and calls a static function, so it touches no
    // widget; the label is set in the second callback.
    AsyncWork::run(
        this, [current] { return hintFacts(current); },
        [this, request, current](const HintFacts &facts) {
            if (request == m_hintRequest)
                m_hint->setText(hintText(current, facts));
        });
}

ConnectHostDialog::HintFacts ConnectHostDialog::hintFacts(const QString &target)
{
    // Read anew each time: the user may have edited the configuration meanwhile.
    const SshConfig config = SshConfig::loadUserConfig();
    // Both facts come from the resolved host, so an alias is looked up by what the configuration
    // makes of it, not by its bare name.
    const SshHostConfig resolved = config.resolve(target);
    HintFacts facts;
    facts.jumpLabel = SshConfig::jumpLabel(resolved);
    facts.passwordSaved = SshCredentialStore::hasPassword(resolved);
    return facts;
}

QString ConnectHostDialog::hintText(const QString &target, const HintFacts &facts)
{
    // An empty target is answered first and ignores the facts, which is why the caller can pass
    // default ones without a look-up.
    if (target.isEmpty())
        return tr("After connect, pick a remote folder from the status bar or Open Remote Folder.");
    if (facts.passwordSaved) {
        if (facts.jumpLabel.isEmpty())
            return tr("A saved password will be used. Leave the password field empty.");
        return tr("Connects via %1. A saved password will be used if the field is empty.").arg(facts.jumpLabel);
    }
    if (facts.jumpLabel.isEmpty())
        return tr("Enter the password once. It will be remembered for later connections.");
    return tr("Connects via %1. Enter the destination password once; jump-host passwords are prompted "
              "separately if needed.")
        .arg(facts.jumpLabel);
}

void ConnectHostDialog::tryConnect()
{
    // Checked again here so that this path never accepts a blank target, whatever the button's
    // state.
    if (!target().isEmpty())
        accept();
}
