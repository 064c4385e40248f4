#include "ui/scm/PullRequestLink.h"

#include "git/GitService.h"

#include <QUrl>

namespace {

const QString kGitHubHost = QStringLiteral("github.com");

QString encoded(const QString &text, const QByteArray &keep = {})
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

// The short ssh form "[user@]host:path". Remotes reach the view with the user taken off
// ("github.com:org/repo.git"), so the form is known by its colon, not by "git@". A drive
// letter ("C:/src/repo") is a folder.
bool isShortSshForm(const QString &text)
{
    if (text.contains(QLatin1String("://")))
        return false;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0 || QStringView(text).left(colon).contains(QLatin1Char('/')))
        return false;
    return !(colon == 1 && text.at(0).isLetter());
}

// The web address of the repository: no user information (a token must not reach the
// browser), an ssh remote's host without its port, no ".git"; empty unless http or https.
QString baseOf(const QString &remoteUrl)
{
    QString text = remoteUrl.trimmed();
    if (isShortSshForm(text)) {
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'), text.indexOf(QLatin1Char(':')));
        text = text.mid(at + 1);
        text.replace(QLatin1Char(':'), QLatin1Char('/'));
        text.prepend(QStringLiteral("https://"));
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("ssh")) {
        // The ssh port is not the web server's.
        url.setScheme(QStringLiteral("https"));
        url.setPort(-1);
    } else if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return {};
    }
    QString base = url.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
    if (base.endsWith(QLatin1String(".git")))
        base.chop(4);
    return base;
}

} // namespace

QString buildPullRequestLink(const QString &remoteUrl, const QString &branch, const QString &attribution)
{
    const QString base = baseOf(remoteUrl);
    if (base.isEmpty())
        return {};

    // First match wins: the compare page of GitHub-like hosts, GitLab's merge request page,
    // then a compare page of any other host.
    const bool githubLike = base.contains(kGitHubHost) || base.contains(QLatin1String("gitea"))
        || base.contains(QLatin1String("codeberg"));
    QString link;
    if (!githubLike && base.contains(QLatin1String("gitlab"))) {
        link = base + QStringLiteral("/-/merge_requests/new?merge_request[source_branch]=") + encoded(branch);
    } else {
        // Each segment encoded, the slashes between them kept, so "feature/x" reads as before.
        link = base + QStringLiteral("/compare/") + encoded(branch, "/");
        if (githubLike)
            link += QStringLiteral("?expand=1");
    }

    QString body;
    if (attribution == QLatin1String("coauthor"))
        body = GitService::coAuthorTrailer;
    else if (attribution == QLatin1String("vorlix"))
        body = QStringLiteral("Made with Vorlix");
    if (!body.isEmpty())
        link += (link.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) + QStringLiteral("body=")
            + encoded(body);
    return link;
}
