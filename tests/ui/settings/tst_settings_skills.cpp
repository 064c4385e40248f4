// The skills section over the real skills provider: the rows of user, project and built-in
// skills, the New Skill dialog and what it writes, and deletion with its refusals.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "agent/SkillsProvider.h"
#include "app/VorlixApp.h"
#include "ui/settings/SettingsPage.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using Access = SettingsPageTestAccess;

// Builds the path from QDir::homePath() on each call, with no trailing slash; callers append
// "/name/SKILL.md". init() deletes this folder before each test, so the test process needs a home
// directory of its own.
QString userSkills()
{
    return QDir::homePath() + QStringLiteral("/.vorlix/skills");
}

// Creates or replaces folder/name/SKILL.md. The extra text is pasted directly before the closing
// "---", so it must be empty or end in a newline: "bare" with no extra gives "---", "name: bare",
// "---", a blank line and "Body".
void writeSkill(const QString &folder, const QString &name, const QString &frontMatterExtra)
{
    QDir().mkpath(folder + QLatin1Char('/') + name);
    QFile file(folder + QLatin1Char('/') + name + QStringLiteral("/SKILL.md"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The two-argument arg() fills both places in one pass, so a percent sign followed by a digit
    // inside the extra text is not expanded again.
    file.write(QStringLiteral("---\nname: %1\n%2---\n\nBody\n").arg(name, frontMatterExtra).toUtf8());
}

// What one row shows, copied out as text so it can be compared after the page has changed. The
// widget pointer is not owned and holds only until the list is rebuilt.
struct Row
{
    QString title;
    QString subtitle;
    QStringList buttons;
    QWidget *widget = nullptr;
};

// Reads the list back from the widgets instead of asking the provider, so the tests see what a
// user would see. Order follows the container's children, which is what projectRowsFirst() relies
// on.
QList<Row> rows(const SettingsPage &page)
{
    QList<Row> list;
    QWidget *container = Access::skillList(page);
    for (QWidget *row : container->findChildren<QWidget *>(QStringLiteral("settingsSkillRow"))) {
        // Rows replaced by a refresh can still be children for a while, hidden and waiting to be
        // destroyed. isVisibleTo() asks only about visibility within the container, so it also
        // works though the tests never show the page window.
        if (!row->isVisibleTo(container))
            continue;
        Row r;
        r.widget = row;
        for (QLabel *label : row->findChildren<QLabel *>()) {
            if (label->objectName() == QLatin1String("settingsModelName"))
                r.title = label->text();
            else
                r.subtitle = label->text();
            // Skill text comes from files and has to be displayed literally. The marker makes the
            // exact title comparisons fail when a label would interpret markup, without each test
            // having to check text formats.
            if (label->textFormat() != Qt::PlainText)
                r.title += QStringLiteral(" [rich]");
        }
        for (QPushButton *button : row->findChildren<QPushButton *>())
            r.buttons << button->text();
        list << r;
    }
    return list;
}

QStringList titles(const SettingsPage &page)
{
    QStringList list;
    for (const Row &row : rows(page))
        list << row.title;
    return list;
}

// Fills the New Skill dialog once it is the active modal widget, then accepts or cancels it.
// `locationEnabled` receives whether its Location combo was enabled.
void answerSkillDialog(const QString &name, const QString &description, bool project, bool accept,
                       bool *locationEnabled = nullptr, std::function<void()> afterAccept = {})
{
    // Must be called before the click that opens the dialog, because that click does not return
    // until the dialog is closed. The zero timer fires from the event loop running meanwhile, and
    // the values are captured by copy since this function has returned by then.
    QTimer::singleShot(0, [=] {
        // The timer may fire before the dialog is up, so this keeps processing events until a
        // modal dialog is active.
        QTRY_VERIFY(qobject_cast<QDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("New Skill"));
        dialog->findChild<QLineEdit *>(QStringLiteral("skillNameEdit"))->setText(name);
        dialog->findChild<QLineEdit *>(QStringLiteral("skillDescriptionEdit"))->setText(description);
        auto *location = dialog->findChild<QComboBox *>(QStringLiteral("skillLocationBox"));
        if (locationEnabled)
            *locationEnabled = location->isEnabled();
        // The user location has to be preselected, so it is checked before the index is changed.
        // Index 1 stands for the project.
        QCOMPARE(location->currentIndex(), 0);
        location->setCurrentIndex(project ? 1 : 0);
        if (accept) {
            // Despite its name the callback runs just before accept(). Accepting may raise a
            // warning box at once, and its answer has to be armed by then, but not earlier, while
            // the skill dialog itself is still being waited for.
            if (afterAccept)
                afterAccept();
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

} // namespace

// Each test starts from the same state: no workspace, no user skills and one built-in skill named
// "guide". A test writes its SKILL.md files first and then builds a page, so the page reads them
// from disk. Dialog answers are armed ahead of the click or call that blocks on them, and results
// are checked both in the rows and on disk.
class TestSettingsSkills : public QObject
{
    Q_OBJECT

    QTemporaryDir m_builtIn;

private slots:
    void initTestCase()
    {
        // Points the provider at a temporary folder, so the built-in rows depend on what init()
        // writes there and not on the skills shipped with the application. It runs once, before
        // the first init().
        SkillsProvider::setBundledSkillsRootForTests(m_builtIn.path() + QStringLiteral("/skills"));
    }

    void init()
    {
        // The application and its workspace service are shared by the tests. A workspace left open
        // by a failed test would add project rows and enable the Location box in the next one.
        UiTestKit::app()->workspaceService()->close();
        QDir(userSkills()).removeRecursively();
        QDir(m_builtIn.path() + QStringLiteral("/skills")).removeRecursively();
        writeSkill(m_builtIn.path() + QStringLiteral("/skills"), QStringLiteral("guide"), QStringLiteral("description: Built in\n"));
    }

    // Covers the subtitle rules: a description is trimmed, a skill without one shows the path of
    // its file, and one with model invocation disabled gets the "Manual" prefix. With no workspace
    // open there are no project rows.
    void userAndBuiltInRowsWithoutWorkspace()
    {
        writeSkill(userSkills(), QStringLiteral("mine"), QStringLiteral("description: \"  Mine  \"\n"));
        writeSkill(userSkills(), QStringLiteral("bare"), QString());
        writeSkill(userSkills(), QStringLiteral("manual"),
                   QStringLiteral("description: By hand\ndisable-model-invocation: true\n"));
        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("skills"));
        const QList<Row> list = rows(page);
        QStringList seen = titles(page);
        // Sorted because the order among user skills is not part of this check; projectRowsFirst()
        // checks order.
        seen.sort();
        QCOMPARE(seen, QStringList({QStringLiteral("bare · User"), QStringLiteral("guide · Built-in"),
                                    QStringLiteral("manual · User"), QStringLiteral("mine · User")}));
        for (const Row &row : list) {
            if (row.title == QStringLiteral("guide · Built-in")) {
                // Built-in skills can be opened but offer no Delete button.
                QCOMPARE(row.buttons, QStringList{QStringLiteral("Open")});
            } else {
                QCOMPARE(row.buttons, QStringList({QStringLiteral("Open"), QStringLiteral("Delete")}));
            }
            if (row.title == QStringLiteral("mine · User"))
                QCOMPARE(row.subtitle, QStringLiteral("Mine"));
            if (row.title == QStringLiteral("bare · User"))
                QCOMPARE(row.subtitle, userSkills() + QStringLiteral("/bare/SKILL.md"));
            if (row.title == QStringLiteral("manual · User"))
                QCOMPARE(row.subtitle, QStringLiteral("Manual · By hand"));
        }
        QCOMPARE(Access::skillSummary(page)->text(),
                 QStringLiteral("4 skill(s). User skills apply to every workspace; project skills stay in the repo."));

        // Starts as true so the check below fails if the dialog was never answered. With no
        // workspace there is no project to choose, so the box has to be disabled. Cancelling must
        // leave no folder behind.
        bool locationEnabled = true;
        answerSkillDialog(QStringLiteral("x"), QStringLiteral("y"), false, false, &locationEnabled);
        Access::skillNewButton(page)->click();
        QVERIFY(!locationEnabled);
        QVERIFY(!QFile::exists(userSkills() + QStringLiteral("/x")));
    }

    // Here the titles are compared unsorted: the project skill comes before the built-in one. The
    // description holds markup that must arrive in the label as typed.
    void projectRowsFirst()
    {
        QTemporaryDir workspace;
        // Temporary paths can run through symbolic links; the canonical form gives one spelling
        // for the skill file and the workspace root.
        const QString root = QDir(workspace.path()).canonicalPath();
        writeSkill(root + QStringLiteral("/.vorlix/skills"), QStringLiteral("proj"), QStringLiteral("description: <b>P</b>\n"));
        QVERIFY(UiTestKit::app()->workspaceService()->open(root).ok);
        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("skills"));
        QCOMPARE(titles(page), QStringList({QStringLiteral("proj · Project"), QStringLiteral("guide · Built-in")}));
        QCOMPARE(rows(page).first().subtitle, QStringLiteral("<b>P</b>"));
        // Closed before the temporary folder is removed at the end of the scope, so the shared
        // service does not keep a root that no longer exists.
        UiTestKit::app()->workspaceService()->close();
    }

    // Rows with an error leave folder and descriptionLine empty, because create() returns before
    // it uses them. "Code Review!" shows the cleaning of names: lower case, the space turned into
    // a hyphen and the bang dropped.
    void create_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("descriptionLine");
        QTest::addColumn<QString>("error");
        QTest::newRow("two words and a bang") << "Code Review!" << "Reviews code" << "code-review"
                                              << "description: \"Reviews code\"" << "";
        // Escaped as YAML writes them; the provider reads it back as typed.
        QTest::newRow("double quotes") << "q" << "Say \"hi\" " << "q" << "description: \"Say \\\"hi\\\"\"" << "";
        // Cleaning leaves nothing of this name, so it is refused instead of producing a skill with
        // an empty folder name.
        QTest::newRow("punctuation only") << "!!! ..." << "d" << "" << ""
                                          << "Skill name must use lowercase letters, numbers, or hyphens.";
        // Blanks alone count as no description, since the text is trimmed first.
        QTest::newRow("no description") << "ok" << "  " << "" << ""
                                        << "Description is required so the agent knows when to use the skill.";
    }

    void create()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, folder);
        QFETCH(QString, descriptionLine);
        QFETCH(QString, error);
        UiTestKit kit;
        SettingsPage page(appSettingsServices());
        QSignalSpy opened(&page, &SettingsPage::openFileRequested);
        ModalRecord *warning = nullptr;
        // The callback captures locals by reference, which is sound because it runs inside the
        // click below, while this function is still on the stack. The message box answer is armed
        // only for rows that expect a warning.
        answerSkillDialog(name, description, false, true, nullptr, [&] {
            if (!error.isEmpty())
                warning = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        Access::skillNewButton(page)->click();
        if (!error.isEmpty()) {
            QTRY_VERIFY(warning && warning->seen);
            QCOMPARE(warning->title, QStringLiteral("New Skill"));
            QCOMPARE(warning->text, error);
            QCOMPARE(opened.count(), 0);
            // A refusal must leave nothing half made; the root may be absent or present but empty.
            QVERIFY(!QDir(userSkills()).exists() || QDir(userSkills()).isEmpty());
            return;
        }
        const QString path = userSkills() + QLatin1Char('/') + folder + QStringLiteral("/SKILL.md");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(1), QStringLiteral("name: ") + folder);
        QCOMPARE(lines.value(2), descriptionLine);
        // Creating a skill also asks once for the new file to be opened, and the list already
        // shows it.
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), path);
        QVERIFY(titles(page).contains(folder + QStringLiteral(" · User")));

        // The same cleaned name again, in another spelling.
        ModalRecord *again = nullptr;
        // "Code Review!" becomes "CODE REVIEW!?", which cleans to "code-review" again, so the
        // clash is found on the cleaned name and not on the typed one.
        answerSkillDialog(name.toUpper() + QStringLiteral("?"), QStringLiteral("again"), false, true, nullptr,
                          [&] { again = kit.answerNextMessageBox(QMessageBox::Ok); });
        Access::skillNewButton(page)->click();
        QTRY_VERIFY(again && again->seen);
        QCOMPARE(again->text, QStringLiteral("A skill with that name already exists."));
        // Still one request, from the first creation: the refused attempt must not open the
        // existing file.
        QCOMPARE(opened.count(), 1);
    }

    // Answers No first and Yes second on the same button. That works because a refused deletion
    // leaves the rows alone; after the Yes the row and button pointers must no longer be used.
    void deleteAsksAndRemoves()
    {
        UiTestKit kit;
        writeSkill(userSkills(), QStringLiteral("gone"), QStringLiteral("description: d\n"));
        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("skills"));
        QWidget *row = nullptr;
        for (const Row &r : rows(page))
            if (r.title == QStringLiteral("gone · User"))
                row = r.widget;
        QVERIFY(row);
        QPushButton *remove = nullptr;
        for (QPushButton *button : row->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Delete"))
                remove = button;

        ModalRecord *no = kit.answerNextMessageBox(QMessageBox::No);
        remove->click();
        QVERIFY(no->seen);
        QCOMPARE(no->title, QStringLiteral("Delete Skill"));
        QCOMPARE(no->text, QStringLiteral("Delete “gone”? This cannot be undone."));
        // With No as the default, pressing Enter by reflex does not delete the skill.
        QCOMPARE(no->defaultButton, QMessageBox::No);
        QVERIFY(QFile::exists(userSkills() + QStringLiteral("/gone/SKILL.md")));

        // The refresh runs inside the row's own click handler.
        ModalRecord *yes = kit.answerNextMessageBox(QMessageBox::Yes);
        remove->click();
        QVERIFY(yes->seen);
        QVERIFY(!QFile::exists(userSkills() + QStringLiteral("/gone")));
        QVERIFY(!titles(page).contains(QStringLiteral("gone · User")));
        // The clicked button belongs to a row being replaced, so old rows may outlive the click.
        // Waiting until the unfiltered count equals the visible count shows that they are really
        // destroyed and not just hidden.
        QTRY_VERIFY(page.findChildren<QWidget *>(QStringLiteral("settingsSkillRow")).size() == rows(page).size());
    }

    void deleteRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("outside the roots") << "outside";
        QTest::newRow("SKILL.md directly in a root") << "root";
        QTest::newRow("name containing a skills folder") << "lookalike";
    }

    // Calls the deletion directly with paths that no row would offer. The question is answered Yes
    // each time, so only the path check stands between the call and the file.
    void deleteRefusals()
    {
        QFETCH(QString, kind);
        UiTestKit kit;
        QTemporaryDir other;
        QString path;
        if (kind == QLatin1String("outside")) {
            writeSkill(other.path(), QStringLiteral("x"), QString());
            path = other.path() + QStringLiteral("/x/SKILL.md");
        } else if (kind == QLatin1String("root")) {
            // For a SKILL.md lying in the root itself, the parent folder is the root, so deleting
            // "its folder" would take all user skills along.
            QDir().mkpath(userSkills());
            QFile file(userSkills() + QStringLiteral("/SKILL.md"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            path = file.fileName();
        } else {
            // The path contains "/.vorlix/skills" but lies under a folder that is neither the home
            // nor an open workspace. Matching on that text alone would accept it; the real roots
            // have to be compared.
            writeSkill(other.path() + QStringLiteral("/.vorlix/skills/deep"), QStringLiteral("x"), QString());
            path = other.path() + QStringLiteral("/.vorlix/skills/deep/x/SKILL.md");
        }
        SettingsPage page(appSettingsServices());
        kit.answerNextMessageBox(QMessageBox::Yes);
        ModalRecord *warning = nullptr;
        // Set before the call, because deleteSkill() blocks in the question box and the timer
        // fires from there.
        QTimer::singleShot(0, [&] {
            // Armed once the question is up, so the next modal is the warning.
            warning = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        Access::deleteSkill(page, path, QStringLiteral("x"));
        QTRY_VERIFY(warning && warning->seen);
        QCOMPARE(warning->title, QStringLiteral("Delete Skill"));
        QCOMPARE(warning->text, QStringLiteral("That path is not a managed skill."));
        QCOMPARE(warning->textFormat, Qt::PlainText);
        QVERIFY(QFile::exists(path));
    }

    // A skill folder may be a link to a folder elsewhere. Deleting it has to remove the link and
    // leave the files behind it, although the path passed in leads through the link.
    void symlinkedSkillFolderGoesAsALink()
    {
        UiTestKit kit;
        QTemporaryDir target;
        writeSkill(target.path(), QStringLiteral("real"), QStringLiteral("description: linked\n"));
        QDir().mkpath(userSkills());
        QVERIFY(QFile::link(target.path() + QStringLiteral("/real"), userSkills() + QStringLiteral("/linked")));
        SettingsPage page(appSettingsServices());
        kit.answerNextMessageBox(QMessageBox::Yes);
        ModalRecord *warning = nullptr;
        QTimer::singleShot(0, [&] { warning = kit.answerNextMessageBox(QMessageBox::Ok); });
        Access::deleteSkill(page, userSkills() + QStringLiteral("/linked/SKILL.md"), QStringLiteral("linked"));
        // No refusal is expected here. The second answer is armed only so that an unexpected
        // warning is closed and its text reported, instead of blocking the test.
        QVERIFY2(!warning || !warning->seen, warning ? qPrintable(warning->text) : "");
        // isSymLink() looks at the link itself, whereas exists() would follow it to the target.
        QVERIFY(!QFileInfo(userSkills() + QStringLiteral("/linked")).isSymLink());
        QVERIFY(QFile::exists(target.path() + QStringLiteral("/real/SKILL.md")));
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsSkills)
#include "tst_settings_skills.moc"
