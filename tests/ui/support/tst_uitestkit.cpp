/*
 * Checks UiTestKit against real Qt dialogs and a really started window: the private settings file,
 * swapping a service behind the application's accessor, screenshots, scripted answers to modal
 * dialogs, and the report a detached window writes. The dialog tests arm the kit first and then
 * make the blocking call, because nothing in the test body runs again until the dialog has closed.
 * The kit hands back a ModalRecord when it is armed and fills it while the dialog is open, so its
 * fields are read only after that call returns. A test that needs a kit builds its own on the
 * stack, which ends replacements with the test.
 */
#include "UiTestKit.h"

#include "ui/workbench/WindowLaunch.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/workbench/ThemeManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

namespace {

// A stand-in theme service that tells itself apart from the application's own.
class FakeThemeManager : public ThemeManager
{
public:
    FakeThemeManager()
        : ThemeManager(nullptr)
    {
        // The replace test reads this name back through a ThemeManager pointer to know which
        // object answered.
        setObjectName(QStringLiteral("fake"));
    }
};

} // namespace

class TestUiTestKit : public QObject
{
    Q_OBJECT
private slots:
    void settingsLieInTheTestsTemporaryFolder()
    {
        const QString file = QFileInfo(qEnvironmentVariable("VORLIX_SETTINGS_INI")).absoluteFilePath();
        const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
        QVERIFY2(!file.isEmpty(), "VORLIX_SETTINGS_INI is not set");
        // The folder is resolved, not the file, because canonicalFilePath() is empty for a path
        // that does not exist and the ini file may not have been written yet. Resolving links on
        // both sides keeps a linked temporary folder from failing the comparison.
        const QString folder = QFileInfo(QFileInfo(file).absolutePath()).canonicalFilePath();
        // The added slash keeps the prefix match on whole folder names: with a temporary folder of
        // /tmp, /tmp/run passes and /tmpother does not.
        QVERIFY2(folder == temp || folder.startsWith(temp + u'/'), qPrintable(file));
        // The test main switched the Local API off in these private settings.
        QVERIFY(!UiTestKit::settings()->localApiEnabled());
    }

    void replaceAnswersWithTheFakeUntilTheKitDies()
    {
        ThemeManager *original = UiTestKit::app()->themeManager();
        QVERIFY(original);
        {
            UiTestKit kit;
            // Naming the base type makes the pointer convert to ThemeManager, the type the
            // accessor returns. The bare pointer that comes back must not be used after the kit's
            // scope ends.
            ThemeManager *fake = kit.replace<ThemeManager>(std::make_unique<FakeThemeManager>());
            QCOMPARE(UiTestKit::app()->themeManager(), fake);
            QCOMPARE(fake->objectName(), QStringLiteral("fake"));
        }
        QCOMPARE(UiTestKit::app()->themeManager(), original);
    }

    void shotWritesAPngOfTheWidgetsSize()
    {
        UiTestKit kit;
        QLabel label(QStringLiteral("shot"));
        label.resize(123, 45);
        label.show();
        QVERIFY(UiTestKit::waitExposed(&label));
        const QString path = kit.shot(&label, QStringLiteral("label"));
        QVERIFY(!path.isEmpty());
        QVERIFY2(path.endsWith(QStringLiteral("/tests/ui/shots/tst_uitestkit/label.png")), qPrintable(path));
        const QImage image(path);
        // The saved picture is measured in device pixels, so a screen with a ratio of 2 gives 246
        // x 90 for this 123 x 45 label.
        QCOMPARE(image.size(), QSize(123, 45) * label.devicePixelRatio());
    }

    void answerNextMessageBox_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
        QTest::addColumn<QMessageBox::StandardButton>("press");
        // The pressed button differs from the default in both rows, so a kit that merely confirmed
        // the default would fail.
        QTest::newRow("no pressed, yes default") << QMessageBox::Yes << QMessageBox::No;
        QTest::newRow("yes pressed, no default") << QMessageBox::No << QMessageBox::Yes;
    }

    void answerNextMessageBox()
    {
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(QMessageBox::StandardButton, press);
        UiTestKit kit;
        // Has to come before question(), which runs its own event loop and returns only once a
        // button has been pressed.
        ModalRecord *record = kit.answerNextMessageBox(press);
        const auto answer = QMessageBox::question(nullptr, QStringLiteral("Kill Remote Host"),
                                                  QStringLiteral("Stop the host?"),
                                                  QMessageBox::Yes | QMessageBox::No, defaultButton);
        QVERIFY(record->seen);
        QCOMPARE(answer, press);
        QCOMPARE(record->className, QStringLiteral("QMessageBox"));
        QCOMPARE(record->title, QStringLiteral("Kill Remote Host"));
        QCOMPARE(record->text, QStringLiteral("Stop the host?"));
        QCOMPARE(record->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(record->defaultButton, defaultButton);
        QCOMPARE(record->textFormat, Qt::AutoText);
    }

    void answerNextFileDialog_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("folder chosen") << false;
        QTest::newRow("cancelled") << true;
    }

    void answerNextFileDialog()
    {
        QFETCH(bool, cancel);
        TestSupport::TempWorkspace dir;
        QVERIFY(dir.mkdir(QStringLiteral("project")));
        const QString folder = dir.path(QStringLiteral("project"));
        UiTestKit kit;
        // An empty path stands for cancelling; getExistingDirectory() then returns an empty
        // string.
        ModalRecord *record = kit.answerNextFileDialog(cancel ? QString() : folder);
        const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Open Folder"),
                                                                 dir.root());
        QVERIFY(record->seen);
        QCOMPARE(record->className, QStringLiteral("QFileDialog"));
        QCOMPARE(record->title, QStringLiteral("Open Folder"));
        if (cancel)
            QCOMPARE(chosen, QString());
        else
            QCOMPARE(QFileInfo(chosen).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    }

    void answerNextOpenFileDialog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nameFieldFocused");
        QTest::addColumn<bool>("taken");
        QTest::newRow("file") << "notes.txt" << false << true;
        QTest::newRow("file, name field focused") << "notes.txt" << true << true;
        // A name that does not exist must still let exec() return, only without Accepted, wherever
        // the focus was.
        QTest::newRow("missing file") << "missing.txt" << false << false;
        QTest::newRow("missing file, name field focused") << "missing.txt" << true << false;
    }

    void answerNextOpenFileDialog()
    {
        QFETCH(QString, name);
        QFETCH(bool, nameFieldFocused);
        QFETCH(bool, taken);
        TestSupport::TempWorkspace dir;
        QVERIFY(!dir.write(QStringLiteral("notes.txt"), QByteArrayLiteral("x")).isEmpty());
        QFileDialog dialog(nullptr, QStringLiteral("Attach file"), dir.root());
        // This mode is what makes the dialog refuse missing.txt.
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Set before show(), since Qt ignores a change of modality on a window that is already
        // visible.
        dialog.setWindowModality(Qt::ApplicationModal);
        if (nameFieldFocused) {
            // As a user finds it: the dialog active, the cursor in its name field.
            dialog.show();
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            // Focus arrives through the event loop, so it is polled for. Without this wait the
            // focused rows could run just like the unfocused ones.
            QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        }
        UiTestKit kit;
        // In the focused rows the dialog is already on screen here, so the kit has to answer one
        // that was opened before it was armed.
        ModalRecord *record = kit.answerNextFileDialog(dir.path(name));
        const int result = dialog.exec();
        QVERIFY(record->seen);
        QCOMPARE(result == QDialog::Accepted, taken);
        if (taken)
            QCOMPARE(dialog.selectedFiles(), QStringList{dir.path(name)});
    }

    void unexpectedDialogIsClosedAndRecorded()
    {
        UiTestKit kit;
        // Arms for a message box while a file dialog is what opens. The kit has to close it
        // anyway, or the modal loop would hang the test; the record's class name then tells what
        // really appeared.
        ModalRecord *record = kit.answerNextMessageBox(QMessageBox::Ok);
        const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Open Folder"));
        QVERIFY(record->seen);
        QCOMPARE(record->className, QStringLiteral("QFileDialog"));
        QCOMPARE(chosen, QString());
    }

    void startedWindowReportsItsArguments()
    {
        const QString report = UiTestKit::launchReport();
        // A report left by an earlier run would satisfy the wait below at once and be read as this
        // run's.
        QFile::remove(report);
        WindowLaunch launch;
        launch.openFolder = QStringLiteral("/x");
        QString error;
        QVERIFY2(WindowLaunch::startDetached(launch, &error), qPrintable(error));
        // A detached start returns without waiting for the new process to get anywhere, so the
        // report file is polled for up to 20 seconds.
        QVERIFY2(TestSupport::waitFor([&] { return QFileInfo::exists(report); }, 20000),
                 "the started window did not report");
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList args;
        // Unreadable JSON or a missing "args" gives an empty array, which shows up as a failed
        // comparison below.
        for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).object().value("args").toArray())
            args << v.toString();
        QCOMPARE(args, (QStringList{"--new-window", "--open-folder", "/x"}));
    }
};

VORLIX_UI_TEST_MAIN(TestUiTestKit)

#include "tst_uitestkit.moc"
