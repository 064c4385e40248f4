// The pull-request link: the page forms by host, the attribution body, credentials and ssh
// remotes kept out of the link, encoded branch names; and "Open Pull Request" in the More
// menu over a real repository, to the browser, to the editor, or to a box that says why not.

#include "ScmTestKit.h"

#include "settings/AppSettings.h"
#include "ui/scm/PullRequestLink.h"

#include <algorithm>

#include <QDesktopServices>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace ScmTestKit;

class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

namespace {

// Percent-encoding written out here, apart from the code under test: UTF-8 bytes, all but
// ASCII letters, digits and "-._~" as "%XX".
QString pct(const QString &text)
{
    QString encoded;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            encoded += QLatin1Char(char(byte));
        else
            encoded += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

const QString kCoAuthor = pct(QStringLiteral("Co-authored-by: Vorlix <agent@vorlix.example>"));
const QString kMadeWith = pct(QStringLiteral("Made with Vorlix"));

const QStringList kSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ssh"),
                           QStringLiteral("file")};

} // namespace

class TestPullRequestLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }
    void init() { closeWorkspace(); }
    void cleanup()
    {
        closeWorkspace();
        UiTestKit::settings()->setPreference(QStringLiteral("pr_attribution"), QStringLiteral("coauthor"));
        UiTestKit::settings()->setPreference(QStringLiteral("pr_link_destination"), QStringLiteral("browser"));
    }

    void link_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("attribution");
        QTest::addColumn<QString>("link"); // empty: none can be built
        const QString gh = QStringLiteral("https://github.com/org/repo/compare/");
        QTest::newRow("github git@") << "git@github.com:org/repo.git" << "main" << "none" << gh + "main?expand=1";
        QTest::newRow("github coauthor joins with &")
            << "git@github.com:org/repo.git" << "main" << "coauthor" << gh + "main?expand=1&body=" + kCoAuthor;
        QTest::newRow("gitlab git@, encoded branch, coauthor")
            << "git@gitlab.com:group/sub/project.git" << "feature/x" << "coauthor"
            << "https://gitlab.com/group/sub/project/-/merge_requests/new?merge_request[source_branch]=feature%2Fx&body="
                   + kCoAuthor;
        QTest::newRow("gitlab vorlix")
            << "https://gitlab.example.org/team/app.git" << "fix" << "vorlix"
            << "https://gitlab.example.org/team/app/-/merge_requests/new?merge_request[source_branch]=fix&body="
                   + kMadeWith;
        QTest::newRow("gitea") << "https://gitea.example.org/org/repo.git" << "main" << "none"
                               << "https://gitea.example.org/org/repo/compare/main?expand=1";
        QTest::newRow("codeberg") << "git@codeberg.org:org/repo.git" << "main" << "vorlix"
                                  << "https://codeberg.org/org/repo/compare/main?expand=1&body=" + kMadeWith;
        QTest::newRow("other host, body after ?") << "https://git.example.net/org/repo.git" << "main" << "vorlix"
                                                 << "https://git.example.net/org/repo/compare/main?body=" + kMadeWith;
        QTest::newRow("other host, plain http") << "http://git.example.net/org/repo" << "main" << "coauthor"
                                               << "http://git.example.net/org/repo/compare/main?body=" + kCoAuthor;
        QTest::newRow("unknown attribution adds no body") << "git@github.com:org/repo.git" << "main" << "Coauthor"
                                                          << gh + "main?expand=1";
        QTest::newRow("empty attribution") << "https://git.example.net/org/repo.git" << "main" << ""
                                           << "https://git.example.net/org/repo/compare/main";
        // As the service hands remotes on: the user of the short form taken off.
        QTest::newRow("short form without user") << "github.com:org/repo.git" << "main" << "none"
                                                 << gh + "main?expand=1";
        QTest::newRow("short form, other user") << "me@gitlab.com:o/r.git" << "x" << "none"
                                                << "https://gitlab.com/o/r/-/merge_requests/new?merge_request[source_branch]=x";
        QTest::newRow("drive letter is a folder") << "C:/src/repo.git" << "main" << "none" << "";
        QTest::newRow("every colon of the short form")
            << "git@example.com:team:repo.git" << "main" << "none" << "https://example.com/team/repo/compare/main";
        // A remote's password or token never reaches the browser.
        QTest::newRow("https user and token") << "https://alice:ghp_s3cret@github.com/org/repo.git" << "main"
                                              << "none" << gh + "main?expand=1";
        QTest::newRow("https user only") << "https://alice@gitlab.com/org/repo.git" << "a" << "none"
                                         << "https://gitlab.com/org/repo/-/merge_requests/new?merge_request[source_branch]=a";
        // An ssh remote becomes the host's web page, without the ssh port.
        QTest::newRow("ssh with user and port") << "ssh://git@host.example:2222/org/repo.git" << "main" << "none"
                                                << "https://host.example/org/repo/compare/main";
        QTest::newRow("ssh github") << "ssh://github.com/org/repo.git" << "main" << "none" << gh + "main?expand=1";
        // Branch names are encoded; "/" between segments stays in the compare forms.
        QTest::newRow("branch with / and #?&%") << "git@github.com:org/repo.git" << "fix/a#1?b&c%d" << "none"
                                                << gh + "fix/a%231%3Fb%26c%25d?expand=1";
        QTest::newRow("branch with letters beyond ASCII") << "https://git.example.net/o/r.git" << "feature/grüße"
                                                          << "none"
                                                          << "https://git.example.net/o/r/compare/feature/gr%C3%BC%C3%9Fe";
        QTest::newRow("gitlab branch beyond ASCII")
            << "git@gitlab.com:o/r.git" << "ü/ß" << "none"
            << "https://gitlab.com/o/r/-/merge_requests/new?merge_request[source_branch]=%C3%BC%2F%C3%9F";
        QTest::newRow("common names unchanged") << "git@github.com:org/repo.git" << "release-1.2_rc~1" << "none"
                                                << gh + "release-1.2_rc~1?expand=1";
        QTest::newRow("detached head still links") << "git@github.com:org/repo.git" << "" << "none"
                                                   << gh + "?expand=1";
        QTest::newRow("empty remote") << "" << "main" << "coauthor" << "";
        QTest::newRow("local path") << "/srv/git/repo.git" << "main" << "coauthor" << "";
        QTest::newRow("file url") << "file:///srv/git/repo.git" << "main" << "none" << "";
        QTest::newRow("other scheme") << "ext::sh -c touch% /tmp/x" << "main" << "none" << "";
    }

    void link()
    {
        QFETCH(QString, remote);
        QFETCH(QString, branch);
        QFETCH(QString, attribution);
        QFETCH(QString, link);
        const QString built = buildPullRequestLink(remote, branch, attribution);
        QCOMPARE(built, link);
        QVERIFY(!built.contains(QStringLiteral("s3cret")) && !built.contains(QStringLiteral("alice")));
    }

    // The menu entry over a repository whose origin is `remote`.
    void open_data()
    {
        QTest::addColumn<QString>("remote"); // empty: no remote
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("browser"); // the link the desktop is handed
        QTest::addColumn<QString>("editor");  // the link openUrlRequested carries
        QTest::addColumn<QString>("box");     // the text of the box shown instead
        const QString link = QStringLiteral("https://github.com/org/repo/compare/topic%231?expand=1&body=") + kCoAuthor;
        QTest::newRow("browser") << "git@github.com:org/repo.git" << "browser" << link << "" << "";
        QTest::newRow("unknown destination is the browser")
            << "git@github.com:org/repo.git" << "tab" << link << "" << "";
        QTest::newRow("editor") << "git@github.com:org/repo.git" << "editor" << "" << link << "";
        QTest::newRow("token in the remote") << "https://bob:tok3n@github.com/org/repo.git" << "editor" << ""
                                             << link << "";
        QTest::newRow("no remote") << "" << "browser" << "" << "" << "This repository has no remote URL.";
        QTest::newRow("a folder as remote") << "/srv/git/repo.git" << "editor" << "" << ""
                                            << "Cannot build a pull request link for this remote.";
    }

    void open()
    {
        QFETCH(QString, remote);
        QFETCH(QString, destination);
        QFETCH(QString, browser);
        QFETCH(QString, editor);
        QFETCH(QString, box);
        QTemporaryDir temp;
        UiTestKit kit;
        const QString dir = folder(temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(git(dir, {"checkout", "-qb", "topic#1"}));
        if (!remote.isEmpty())
            QVERIFY(git(dir, {"remote", "add", "origin", remote}));
        UiTestKit::settings()->setPreference(QStringLiteral("pr_link_destination"), destination);
        QVERIFY(ScmTestKit::open(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && !UiTestKit::app()->gitService()->isBusy()
                                     && Access::snapshot(view).branch == QStringLiteral("topic#1")
                                     && Access::snapshot(view).remoteUrl.isEmpty() == remote.isEmpty(),
                                 kSettleMs);
        UrlCatcher catcher;
        for (const QString &scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        QSignalSpy requested(&view, &SourceControlWidget::openUrlRequested);
        ModalRecord *shown = kit.answerNextMessageBox(QMessageBox::Ok);
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Open Pull Request"));
        QTest::mouseClick(Access::moreButton(view), Qt::LeftButton);
        QVERIFY(menu->seen);
        // Right after "Create Worktree…".
        const qsizetype at = std::find_if(menu->entries.cbegin(), menu->entries.cend(),
                                          [](const MenuRecord::Entry &e) { return e.text == "Open Pull Request"; })
            - menu->entries.cbegin();
        QVERIFY(at > 0 && at < menu->entries.size());
        QCOMPARE(menu->entries.at(at - 1).text, QStringLiteral("Create Worktree…"));
        if (!box.isEmpty())
            QTRY_VERIFY(shown->seen);
        else
            QTest::qWait(50);
        for (const QString &scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);

        QCOMPARE(shown->seen, !box.isEmpty());
        if (shown->seen) {
            QCOMPARE(shown->title, QStringLiteral("Pull Request"));
            QCOMPARE(shown->text, box);
            QCOMPARE(shown->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        QCOMPARE(catcher.urls.size(), browser.isEmpty() ? 0 : 1);
        if (!browser.isEmpty())
            QCOMPARE(catcher.urls.first(), QUrl(browser));
        QCOMPARE(requested.size(), editor.isEmpty() ? 0 : 1);
        if (!editor.isEmpty())
            QCOMPARE(requested.first().first().toString(), editor);
    }
};

VORLIX_UI_TEST_MAIN(TestPullRequestLink)

#include "tst_pullrequestlink.moc"
