// The sign-in prompt of the view: a push to a loopback git http-backend that wants a password
// asks for it, goes through with the right one and reports a cancelled prompt as an error.

#include "ScmTestKit.h"

#include "support/GitHttpServer.h"
#include "ui/scm/GitCredentialDialog.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace ScmTestKit;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cret-pa55");

QString revParse(const QString &dir, const QString &what)
{
    return QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"rev-parse", what}).out).trimmed();
}

} // namespace

class TestScmAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        QFile config(qEnvironmentVariable("GIT_CONFIG_GLOBAL"));
        QVERIFY(config.open(QIODevice::Append));
        config.write("[credential]\n\thelper = store\n");
    }
    void init() { closeWorkspace(); }
    void cleanup() { closeWorkspace(); }

    void pushAsksForCredentials_data()
    {
        QTest::addColumn<bool>("signIn");
        QTest::newRow("sign in") << true;
        QTest::newRow("cancel") << false;
    }

    void pushAsksForCredentials()
    {
        QFETCH(bool, signIn);
        QTemporaryDir temp;
        UiTestKit kit;
        const QString served = folder(temp.path(), QStringLiteral("served"));
        const QString origin = served + QStringLiteral("/x.git");
        const QString dir = folder(temp.path(), QStringLiteral("work"));
        QVERIFY(TestSupport::GitTestRepo::cloneAheadBehind(origin, dir, folder(temp.path(), QStringLiteral("scratch")),
                                                           1, 0));
        TestSupport::GitHttpServer http(served, kUser, kPassword);
        QVERIFY(http.port() != 0);
        QVERIFY(ScmTestKit::git(dir, {"remote", "set-url", "origin", http.url(kUser)}));
        QVERIFY(open(dir));
        SourceControlWidget view(appScmServices());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(showsRepository(view) && Access::snapshot(view).ahead == 1
                                     && !UiTestKit::app()->gitService()->isBusy(),
                                 kSettleMs);
        const QString before = revParse(origin, QStringLiteral("main"));
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        QSignalSpy status(&view, &SourceControlWidget::statusMessage);

        // The dialog runs its own event loop, so it is answered from a timer inside that loop.
        bool answered = false;
        int extraPrompts = 0;
        QWidget *parent = nullptr;
        QString shownUser;
        bool finishedBefore = true;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, &poll, [&] {
            auto *dialog = qobject_cast<GitCredentialDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // A second prompt fails the test rather than hang it.
            if (answered) {
                ++extraPrompts;
                dialog->reject();
                return;
            }
            answered = true;
            parent = dialog->parentWidget();
            shownUser = dialog->findChild<QLineEdit *>()->text();
            finishedBefore = !finished.isEmpty();
            if (!signIn) {
                dialog->reject();
                return;
            }
            dialog->findChild<PasswordLineEdit *>()->edit()->setText(kPassword);
            // Kept by the credential helper, which hands them to the repeated push.
            dialog->findChild<QCheckBox *>()->setChecked(true);
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Sign in"))
                    button->click();
            }
        });
        poll.start();
        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Push"));
        QTest::mouseClick(Access::moreButton(view), Qt::LeftButton);
        QVERIFY(menu->seen);
        QTRY_VERIFY_WITH_TIMEOUT(answered, kSettleMs);
        QCOMPARE(parent, &view);
        QCOMPARE(shownUser, kUser);
        QVERIFY(!finishedBefore);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kSettleMs);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(extraPrompts, 0);
        const QString message = finished.first().at(1).toString();
        QCOMPARE(finished.first().at(0).toBool(), signIn);
        if (signIn) {
            QVERIFY2(message.startsWith(QStringLiteral("Push completed.")), qPrintable(message));
            QCOMPARE(revParse(origin, QStringLiteral("main")), revParse(dir, QStringLiteral("HEAD")));
            QCOMPARE(Access::hint(view)->objectName(), QStringLiteral("mutedLabel"));
        } else {
            QCOMPARE(message, QStringLiteral("Authentication cancelled."));
            QCOMPARE(revParse(origin, QStringLiteral("main")), before);
            QCOMPARE(Access::hint(view)->objectName(), QStringLiteral("scmErrorHint"));
        }
        QCOMPARE(Access::hint(view)->text(), message);
        QCOMPARE(status.size(), 1);
        // The password shows nowhere.
        QVERIFY(!Access::hint(view)->text().contains(kPassword));
        QVERIFY(!status.first().first().toString().contains(kPassword));
    }
};

VORLIX_UI_TEST_MAIN(TestScmAuth)
#include "tst_scm_auth.moc"
