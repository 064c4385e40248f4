// Git's sign-in: recognising a refused login, asking the user for credentials while the job
// waits, and handing them to the credential helper.

#include "git/GitService.h"

#include "git/GitParsers.h"

#include <QMetaMethod>
#include <QUrl>

#include <utility>

namespace {

constexpr int kAuthMessageMax = 600;

bool textLooksLikeAuthFailure(const QString &text)
{
    const QString lower = text.toLower();
    // These also follow plain network failures, which no credential can mend.
    static const char *const network[] = {
        "could not resolve hostname", "could not resolve host", "connection refused",
        "connection timed out",       "no route to host",       "network is unreachable",
        "failed to connect to",
    };
    for (const char *n : network) {
        if (lower.contains(QLatin1String(n)))
            return false;
    }
    static const char *const patterns[] = {
        "authentication failed",
        "could not read username",
        "could not read password",
        "terminal prompts disabled",
        "invalid username or password",
        "authentication required",
        "auth fail",
        "access denied",
        "permission denied (publickey",
        "permission denied (keyboard-interactive",
        "could not authenticate",
        "401 unauthorized",
        "403 forbidden",
        "fatal: could not read from remote repository",
    };
    for (const char *p : patterns) {
        if (lower.contains(QLatin1String(p)))
            return true;
    }
    return lower.contains(QLatin1String("http"))
           && lower.contains(QLatin1String("the requested url returned error: 403"));
}

bool hasLineBreakOrNul(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
           || value.contains(QChar(0));
}

} // namespace

bool GitService::isAuthFailure(const QString &err, const QString &out) const
{
    return textLooksLikeAuthFailure(err) || textLooksLikeAuthFailure(out);
}

GitAuthRequest GitService::makeAuthRequest(const QString &text) const
{
    const GitSnapshot snap = snapshot();
    // The configured URL may carry user information; it decides, but is never shown.
    const QString configured = m_configuredRemoteUrl.isEmpty() ? snap.remoteUrl
                                                               : m_configuredRemoteUrl;
    GitAuthRequest request;
    request.message = GitParsers::withoutUrlCredentials(text.trimmed()).left(kAuthMessageMax);
    request.remoteUrl = GitParsers::withoutUserInfo(snap.remoteUrl);

    const QString lower = (configured + QLatin1Char('\n') + text).toLower();
    const bool sshish = lower.contains(QLatin1String("publickey"))
                        || configured.startsWith(QLatin1String("git@"))
                        || configured.startsWith(QLatin1String("ssh://"));
    request.kind = sshish ? GitAuthRequest::Ssh : GitAuthRequest::Https;

    const QUrl url(configured, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        request.protocol = scheme;
        request.host = url.host(QUrl::FullyDecoded);
        request.username = url.userName(QUrl::FullyDecoded);
        request.kind = GitAuthRequest::Https;
    } else if (configured.startsWith(QLatin1String("git@"))) {
        request.kind = GitAuthRequest::Ssh;
        const qsizetype at = configured.indexOf(QLatin1Char('@'));
        const qsizetype colon = configured.indexOf(QLatin1Char(':'));
        if (colon > at)
            request.host = configured.mid(at + 1, colon - at - 1);
    } else if (url.isValid() && !url.host().isEmpty()) {
        request.host = url.host(QUrl::FullyDecoded);
    }
    if (request.host.isEmpty() && snap.upstream.contains(QLatin1Char('/')))
        request.host = snap.remote;
    if (request.protocol.isEmpty() && request.kind == GitAuthRequest::Https)
        request.protocol = QStringLiteral("https");
    return request;
}

bool GitService::parkForCredentials(const Job &job, const QString &out, const QString &err)
{
    if (!job.interactive || !isAuthFailure(err, out))
        return false;
    // Headless, nobody would ever answer and the queue would stay held.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&GitService::authenticationRequired);
    if (!isSignalConnected(signal))
        return false;
    m_authJob = job;
    m_awaitingCredentials = true;
    emit authenticationRequired(makeAuthRequest(err.isEmpty() ? out : err));
    return true;
}

void GitService::submitCredentials(const QString &username, const QString &password, bool remember)
{
    // Typed for a folder that was closed meanwhile: they belong to nothing open now.
    if (!m_awaitingCredentials && m_authJob.args.isEmpty())
        return;
    m_awaitingCredentials = false;
    if (remember)
        enqueueCredentialApprove(username, password);
    if (m_authJob.args.isEmpty()) {
        startNext();
        return;
    }
    Job job = std::exchange(m_authJob, Job());
    job.interactive = true;
    // The run they were asked for uses them, whether or not they were also stored. A line
    // break would let a value answer a second prompt; such values are not handed over.
    if (!hasLineBreakOrNul(username) && !hasLineBreakOrNul(password)) {
        job.typedUsername = username;
        job.typedPassword = password;
        const GitAuthRequest request = makeAuthRequest(QString());
        job.typedHost = request.host;
        job.typedProtocol = request.protocol;
        const QString configured = m_configuredRemoteUrl.isEmpty() ? snapshot().remoteUrl
                                                                   : m_configuredRemoteUrl;
        job.typedPort = QUrl(configured, QUrl::TolerantMode).port();
        job.typedRemembered = remember;
    } else {
        job.typedUsername.clear();
        job.typedPassword.clear();
    }
    enqueue(std::move(job));
}

void GitService::enqueueCredentialApprove(const QString &username, const QString &password)
{
    const GitAuthRequest request = makeAuthRequest(QString());
    if (request.protocol.isEmpty() || request.host.isEmpty())
        return;
    QString host = request.host;
    const QString configured = m_configuredRemoteUrl.isEmpty() ? snapshot().remoteUrl
                                                               : m_configuredRemoteUrl;
    const int port = QUrl(configured, QUrl::TolerantMode).port();
    // git's credential protocol keeps a non-default port in the host.
    if (port > 0)
        host += QLatin1Char(':') + QString::number(port);
    // A line break would add attributes of the caller's choosing.
    for (const QString &value : {request.protocol, host, username, password}) {
        if (hasLineBreakOrNul(value))
            return;
    }
    Job job;
    job.args = quotedGitBaseArgs() + QStringList{QStringLiteral("credential"), QStringLiteral("approve")};
    job.timeoutMs = 30000;
    job.silent = true;
    job.input = QStringLiteral("protocol=%1\n").arg(request.protocol)
                + QStringLiteral("host=%1\n").arg(host)
                + QStringLiteral("username=%1\n").arg(username)
                + QStringLiteral("password=%1\n\n").arg(password);
    enqueue(std::move(job));
}

void GitService::cancelAuthentication()
{
    // Nothing waits any more (the folder of the parked job was closed meanwhile).
    if (!m_awaitingCredentials && m_authJob.args.isEmpty())
        return;
    m_awaitingCredentials = false;
    const Job parked = std::exchange(m_authJob, Job());
    report(parked.reported, false, tr("Authentication cancelled."));
    m_refreshPending = true;
    startNext();
}
