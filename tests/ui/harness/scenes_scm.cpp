// Scenes of the Source Control view over real repositories: no folder, a plain folder, a
// clean clone in sync with its origin, one ahead and behind, and a busy service.

#include "UiScene.h"

#include "../scm/ScmTestKit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Access = SourceControlTestAccess;

QTemporaryDir &sceneDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A git configuration of the scenes' own, so a person's settings never shape a picture.
void sceneGitEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString config = sceneDir().filePath(QStringLiteral("gitconfig"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("[user]\n\tname = Scene\n\temail = scene@example.com\n[init]\n\tdefaultBranch = main\n");
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_CONFIG_GLOBAL", config.toLocal8Bit());
}

QString sceneFolder(const QString &name)
{
    sceneGitEnvironment();
    return ScmTestKit::folder(sceneDir().path(), name);
}

// A clone of a bare origin, made once per run.
QString clone(const QString &name, int ahead, int behind)
{
    const QString work = sceneFolder(name);
    if (!QFileInfo::exists(work + QStringLiteral("/.git")))
        TestSupport::GitTestRepo::cloneAheadBehind(sceneFolder(name + QStringLiteral("-origin.git")), work,
                                                   sceneFolder(name + QStringLiteral("-scratch")), ahead,
                                                   behind);
    return work;
}

SourceControlWidget *view()
{
    auto *view = new SourceControlWidget(nullptr);
    view->resize(320, 560);
    return view;
}

// Waits, boundedly, until the view's chrome reads `line` among its parts and the service has
// gone idle.
SourceControlWidget *settled(SourceControlWidget *view, const QString &line)
{
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (ScmTestKit::describe(*view).contains(line) && Access::refreshButton(*view)->isEnabled())
            break;
    }
    QCoreApplication::processEvents();
    return view;
}

QWidget *noWorkspace()
{
    ScmTestKit::closeWorkspace();
    return settled(view(), QStringLiteral("empty=Open a folder to use source control."));
}

QWidget *notRepo()
{
    ScmTestKit::open(sceneFolder(QStringLiteral("plain")));
    return settled(view(), QStringLiteral("empty=This folder is not a Git repository."));
}

QWidget *cleanSynced()
{
    ScmTestKit::open(clone(QStringLiteral("synced"), 0, 0));
    return settled(view(), QStringLiteral("sync=Sync"));
}

QWidget *aheadBehind()
{
    ScmTestKit::open(clone(QStringLiteral("diverged"), 1, 4));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=↓4 ↑1"));
    Access::commitEdit(*scm)->setPlainText(QStringLiteral("Merge the release notes"));
    return scm;
}

QWidget *busy()
{
    ScmTestKit::open(clone(QStringLiteral("busy"), 2, 0));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=↑2"));
    emit VorlixApp::instance()->gitService()->busyChanged(true);
    return scm;
}

} // namespace

VORLIX_UI_SCENE("scm-no-workspace", noWorkspace);
VORLIX_UI_SCENE("scm-not-repo", notRepo);
VORLIX_UI_SCENE("scm-clean-synced", cleanSynced);
VORLIX_UI_SCENE("scm-ahead-behind", aheadBehind);
VORLIX_UI_SCENE("scm-busy", busy);
