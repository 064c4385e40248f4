#include "git/GitAskpassDialog.h"

#include "ssh/SshCredentialStore.h"

#include <cstdio>

namespace {

int answer(const QString &value)
{
    const QByteArray bytes = value.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return 0;
}

// ssh's prompt: the session password the connect dialog took, else a stored secret of
// this connection. Without either the user would be asked; no prompt dialog exists yet,
// so the answer is the cancelled one and ssh fails with its own message.
int runSsh(const QString &prompt)
{
    const QString target = qEnvironmentVariable("VORLIX_SSH_TARGET");
    const QString secret = qEnvironmentVariable("VORLIX_SSH_SECRET");
    if (!secret.isEmpty() && !SshCredentialStore::looksLikeOtpPrompt(prompt)
        && SshCredentialStore::identityMatchesPrompt(target, prompt))
        return answer(secret);
    const QString stored = SshCredentialStore::readSecret(prompt, target);
    if (!stored.isEmpty())
        return answer(stored);
    return 1;
}

} // namespace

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
    return words.join(QLatin1Char(' ')).trimmed();
}

int GitAskpassDialog::run(const QStringList &arguments)
{
    const QString prompt = promptFromArguments(arguments);
    if (!qEnvironmentVariableIsEmpty("VORLIX_SSH_ASKPASS"))
        return runSsh(prompt);
    // No git prompt exists yet: answer like a cancelled one.
    return 1;
}
