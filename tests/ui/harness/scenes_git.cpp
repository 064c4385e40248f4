// Scenes of the credential windows: the askpass prompt for git and ssh, and the sign-in
// dialog the source-control view shows for an HTTPS and an SSH remote.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "git/GitAuthRequest.h"
#include "ui/scm/GitAskpassDialog.h"
#include "ui/scm/GitCredentialDialog.h"

#include <QWidget>

namespace {

// As tall as the wrapped texts need at that width.
void fitToWidth(QWidget *dialog, int width)
{
    const int height = dialog->heightForWidth(width);
    dialog->resize(width, height > 0 ? height : dialog->sizeHint().height());
}

// The dialog reads ssh's askpass variable when it is built.
QWidget *askpass(bool ssh, const QString &prompt)
{
    if (ssh)
        qputenv("VORLIX_SSH_ASKPASS", "1");
    auto *dialog = new GitAskpassDialog(prompt, VorlixApp::instance()->themeManager());
    qunsetenv("VORLIX_SSH_ASKPASS");
    fitToWidth(dialog, 460);
    return dialog;
}

// git asking for the password of a user it already knows.
QWidget *askpassGitPassword()
{
    return askpass(false, QStringLiteral("Password for 'https://alice@git.example.com': "));
}

// ssh asking for a key's passphrase, with the box that remembers it.
QWidget *askpassSshPassphrase()
{
    return askpass(true, QStringLiteral("Enter passphrase for key '/home/alice/.ssh/id_ed25519': "));
}

QWidget *credential(const GitAuthRequest &request)
{
    auto *dialog = new GitCredentialDialog(request, VorlixApp::instance()->themeManager());
    fitToWidth(dialog, 520);
    return dialog;
}

// A push refused by an HTTPS remote whose URL names the user: the name filled in, the
// focus in the password field, and git's message below.
QWidget *credentialHttps()
{
    GitAuthRequest request;
    request.kind = GitAuthRequest::Https;
    request.remoteUrl = QStringLiteral("https://git.example.com/team/vorlix.git");
    request.protocol = QStringLiteral("https");
    request.host = QStringLiteral("git.example.com");
    request.username = QStringLiteral("alice");
    request.message = QStringLiteral("remote: Invalid username or password.\n"
                                     "fatal: Authentication failed for 'https://git.example.com/team/vorlix.git/'");
    return credential(request);
}

// A fetch refused by an SSH remote: only the explanation and git's message.
QWidget *credentialSsh()
{
    GitAuthRequest request;
    request.kind = GitAuthRequest::Ssh;
    request.remoteUrl = QStringLiteral("ssh://git.example.com/team/vorlix.git");
    request.host = QStringLiteral("git.example.com");
    request.message = QStringLiteral("git@git.example.com: Permission denied (publickey).\n"
                                     "fatal: Could not read from remote repository.");
    return credential(request);
}

} // namespace

VORLIX_UI_SCENE("askpass-git-password", askpassGitPassword);
VORLIX_UI_SCENE("askpass-ssh-passphrase", askpassSshPassphrase);
VORLIX_UI_SCENE("git-credential-https", credentialHttps);
VORLIX_UI_SCENE("git-credential-ssh", credentialSsh);
