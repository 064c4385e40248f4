/*
 * Builds one real application for a test binary, lets the test drive it, and answers the dialogs
 * and menus that would otherwise block it. runMain sets the environment, creates the application
 * and runs the test function. A test then arms an answer before the call that opens a dialog: the
 * call blocks in exec(), but its nested event loop still fires the kit's poll timer, which finds
 * the widget, copies what it shows into a record and closes it. The kit object owns the records
 * and the replaced services, so both last only as long as it does.
 */
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

// A dialog is looked for every 25 ms for at most 10 s.
constexpr int kModalPollMs = 25;
constexpr int kModalPollTries = 400;

// Leaves the arguments as JSON for readLaunchReport in the parent test. The list starts at
// argv[1], so the "--new-window" switch itself is its first entry.
int writeLaunchReport(int argc, char **argv)
{
    QJsonArray args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // QSaveFile writes to a temporary file and renames it on commit, so a reader that waits for
    // the file to exist does not find it half written.
    QSaveFile out(UiTestKit::launchReport());
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QJsonDocument(QJsonObject{{"args", args}}).toJson());
    return out.commit() ? 0 : 1;
}

// Closes a dialog that is not the one the test expected, so the test fails instead of
// waiting forever in its exec().
void dismiss(QWidget *widget)
{
    // reject() ends exec() with the Rejected result; a widget that is not a QDialog has no such
    // result and can only be closed.
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->reject();
    else
        widget->close();
}

} // namespace

UiTestKit::UiTestKit() = default;

UiTestKit::~UiTestKit()
{
    // The poll callbacks hold raw pointers into the record lists, so pending timers must go before
    // those lists are destroyed. A timer that already finished has deleted itself; its QPointer is
    // then null and the delete does nothing.
    for (QPointer<QTimer> &timer : m_timers)
        delete timer.data();
    // Undone newest first, so that replacing one service twice unwinds properly. With A replaced
    // by B and then by C, the last entry puts B back and the first puts A back; in forward order B
    // would be left behind the accessor.
    for (auto it = m_restore.rbegin(); it != m_restore.rend(); ++it)
        (*it)();
}

VorlixApp *UiTestKit::app()
{
    return VorlixApp::instance();
}

AppSettings *UiTestKit::settings()
{
    return app() ? app()->settings() : nullptr;
}

void UiTestKit::stageWrite(const QString &absolutePath, const QString &before, const QString &after, bool created,
                           const QString &conversationId)
{
    PendingWrite write;
    write.conversationId = conversationId;
    // The store's own norm() makes the key, while the display path below is just the file name:
    // "/tmp/a/b.txt" is shown as "b.txt".
    write.absolutePath = PendingWritesStore::norm(absolutePath);
    write.path = QFileInfo(absolutePath).fileName();
    write.beforeText = before;
    write.stagedText = after;
    write.created = created;
    app()->pendingWrites()->stage(write);
}

FileChangeRecord UiTestKit::recordAgentChange(const QString &conversationId, const QString &absolutePath,
                                             const QString &path, const QString &before, const QString &after,
                                             bool created, bool deleted)
{
    // Builds one side of the change. A side that is not there stays absent and its text is
    // ignored, so `before` has no effect for a created file and `after` none for a deleted one.
    const auto state = [&](const QString &text, bool there) {
        AgentFileState s = AgentFileState::absent(absolutePath, path);
        if (there) {
            s.exists = true;
            s.bytes = text.toUtf8();
            s.stat.exists = true;
            s.stat.isFile = true;
            // The size counts UTF-8 bytes, not characters: "é" gives 2.
            s.stat.size = s.bytes.size();
        }
        return s;
    };
    AgentChangeLedger *ledger = app()->changeLedger();
    ledger->recordChange(conversationId, state(before, !created), state(after, !deleted));
    FileChangeRecord record;
    ledger->find(conversationId, absolutePath, &record);
    return record;
}

// An empty result covers each failure: no widget, a folder that cannot be made, or an image that
// cannot be saved.
QString UiTestKit::shot(QWidget *widget, const QString &name) const
{
    if (!widget)
        return QString();
    QString base = qEnvironmentVariable("VORLIX_BUILD_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    // The executable's name gives each test binary its own folder, so equal shot names in two
    // tests do not overwrite each other.
    const QString test = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    const QString dir = QDir(base).filePath(QStringLiteral("tests/ui/shots/") + test);
    if (!QDir().mkpath(dir))
        return QString();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

// Repeats find and answer on a timer until answer returns true or the tries run out. Running out
// is silent: the timer just stops, and the caller's record keeps seen == false.
void UiTestKit::armPoll(std::function<QWidget *()> find, std::function<bool(QWidget *)> answer)
{
    // The application is the parent, not the kit, which is no QObject; the kit tracks the timer
    // through a QPointer because it may delete itself first.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kModalPollMs);
    // The count lives on the heap because the lambda's captures are const inside its call
    // operator.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, find, answer, tries] {
        QWidget *widget = find();
        // The order matters: a try is counted only when nothing was answered, whether no widget
        // was found, it was still hidden, or answer returned false.
        if ((widget && widget->isVisible() && answer(widget)) || ++*tries >= kModalPollTries) {
            timer->stop();
            timer->deleteLater();
        }
    });
    m_timers.push_back(timer);
    timer->start();
}

ModalRecord *UiTestKit::armModal(std::function<bool(QWidget *, ModalRecord *)> answer)
{
    // Each record is allocated on its own, so the pointer handed to the test and to the callback
    // stays valid when the vector grows.
    m_records.push_back(std::make_unique<ModalRecord>());
    ModalRecord *record = m_records.back().get();
    armPoll([] { return QApplication::activeModalWidget(); },
            [record, answer](QWidget *modal) { return answer(modal, record); });
    return record;
}

ModalRecord *UiTestKit::answerNextInputDialog(const QString &text)
{
    return armModal([text](QWidget *modal, ModalRecord *record) {
        // Class and title are noted before the type check, so a test that met the wrong dialog can
        // tell which one it was.
        record->className = QString::fromLatin1(modal->metaObject()->className());
        record->title = modal->windowTitle();
        record->seen = true;
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        if (dialog) {
            record->label = dialog->labelText();
            record->text = record->label;
            // Must be read before setTextValue below, which would overwrite it.
            record->initialText = dialog->textValue();
        }
        if (!dialog || text.isNull()) {
            dismiss(modal);
            return true;
        }
        dialog->setTextValue(text);
        dialog->accept();
        return true;
    });
}

MenuRecord *UiTestKit::answerNextMenu(const QString &entryText, std::function<void(QMenu *)> whileOpen)
{
    m_menuRecords.push_back(std::make_unique<MenuRecord>());
    MenuRecord *record = m_menuRecords.back().get();
    // A menu is a popup, not a modal widget, so it is looked for through activePopupWidget.
    armPoll([] { return QApplication::activePopupWidget(); },
            [record, entryText, whileOpen](QWidget *popup) {
                auto *menu = qobject_cast<QMenu *>(popup);
                // Another kind of popup, such as a combo box list, is closed and the record stays
                // unseen.
                if (!menu) {
                    popup->close();
                    return true;
                }
                record->seen = true;
                QAction *target = nullptr;
                for (QAction *action : menu->actions()) {
                    MenuRecord::Entry entry;
                    entry.separator = action->isSeparator();
                    entry.text = action->text();
                    entry.enabled = action->isEnabled();
                    entry.shortcut = action->shortcut().toString(QKeySequence::NativeText);
                    record->entries.append(entry);
                    // The first exact match wins among duplicates. The action text keeps its
                    // mnemonic mark, so an entry written "&Open" is not found by "Open".
                    if (!target && !entry.separator && !entryText.isEmpty() && entry.text == entryText)
                        target = action;
                }
                // whileOpen may close and delete the menu; the guarded pointer turns null then,
                // and the menu must not be touched again.
                QPointer<QMenu> open = menu;
                if (whileOpen)
                    whileOpen(menu);
                if (!open)
                    return true;
                // Reached for an empty entryText and for a text that is not in the menu; the
                // recorded entries show what was there instead.
                if (!target) {
                    menu->close();
                    return true;
                }
                // Chosen as a user would, so exec() answers with it.
                menu->setActiveAction(target);
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            });
    return record;
}

ModalRecord *UiTestKit::answerNextMessageBox(QMessageBox::StandardButton button,
                                             std::function<void()> whileOpen)
{
    return armModal([button, whileOpen](QWidget *modal, ModalRecord *record) {
        record->className = QString::fromLatin1(modal->metaObject()->className());
        record->title = modal->windowTitle();
        record->seen = true;
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) {
            dismiss(modal);
            return true;
        }
        record->text = box->text();
        record->buttons = box->standardButtons();
        // defaultButton() is null when none was set, which is recorded as NoButton.
        record->defaultButton = box->defaultButton()
                                    ? box->standardButton(box->defaultButton())
                                    : QMessageBox::NoButton;
        record->textFormat = box->textFormat();
        if (whileOpen)
            whileOpen();
        // click() emits the button's signals as a real press does. A box without the wanted button
        // is rejected, so its exec() still returns.
        if (QAbstractButton *target = box->button(button))
            target->click();
        else
            box->reject();
        return true;
    });
}

ModalRecord *UiTestKit::answerNextFileDialog(const QString &path)
{
    return armModal([path](QWidget *modal, ModalRecord *record) {
        record->className = QString::fromLatin1(modal->metaObject()->className());
        record->title = modal->windowTitle();
        record->seen = true;
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog || path.isEmpty()) {
            dismiss(modal);
            return true;
        }
        // The folder the dialog opened in, taken before setDirectory below changes it.
        record->text = dialog->directory().absolutePath();
        const QFileInfo target(path);
        if (dialog->fileMode() == QFileDialog::Directory) {
            // With nothing selected a folder dialog answers with the folder it shows.
            dialog->setDirectory(target.absoluteFilePath());
        } else {
            // The path is given in two parts: for "/tmp/x/a.txt" the folder "/tmp/x" and then the
            // name "a.txt".
            dialog->setDirectory(target.absolutePath());
            // The dialog does not fill a name field that has focus, as the user may be typing
            // in it; once the dialog is active the field has it.
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(target.fileName());
        }
        // A choice the dialog refuses would keep exec() waiting, or open a warning box of its
        // own: the dialog is cancelled instead, so the test fails on what it got.
        const QStringList chosen = dialog->selectedFiles();
        // Other modes, such as AnyFile when saving, may name a file that does not exist yet.
        const bool mustExist = dialog->fileMode() == QFileDialog::ExistingFile
                               || dialog->fileMode() == QFileDialog::ExistingFiles;
        if (chosen.isEmpty() || (mustExist && !QFileInfo::exists(chosen.first()))) {
            dismiss(dialog);
            return true;
        }
        // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
        // legal, and being virtual it still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
        if (dialog->isVisible())
            dismiss(dialog);
        return true;
    });
}

bool UiTestKit::waitExposed(QWidget *widget)
{
    return widget && QTest::qWaitForWindowExposed(widget);
}

bool UiTestKit::requireX11()
{
    const QByteArray reason = qgetenv("VORLIX_X11_UNAVAILABLE");
    // The runner's reason is checked first, so its text is reported rather than the general one
    // below.
    if (!reason.isEmpty()) {
        QTest::qSkip(reason.constData(), __FILE__, __LINE__);
        // qSkip only marks the test as skipped and returns here, so the caller has to leave the
        // test function on false.
        return false;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QTest::qSkip("not on an X server: run the test through tests/ui/support/run-xvfb.sh",
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

QString UiTestKit::launchReport()
{
    // A fixed name in the temporary folder lets parent and child agree on the place without
    // passing a path.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vorlix-launch-report.json"));
}

QStringList UiTestKit::readLaunchReport()
{
    QFile file(launchReport());
    if (!TestSupport::waitFor([] { return QFileInfo::exists(launchReport()); }, 20000)
        || !file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no report>")};
    QStringList args;
    // A report that is not valid JSON gives an empty list, not "<no report>".
    for (const QJsonValue &v : QJsonDocument::fromJson(file.readAll()).object().value("args").toArray())
        args << v.toString();
    return args;
}

void UiTestKit::prepareEnvironment(const QString &settingsDir)
{
    // Qt reads the platform while the application object is constructed, so this has to come
    // earlier. A value already set, such as xcb, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");
    // Set without a check, unlike the two above: a value from the caller's shell must not lead the
    // test to other settings.
    qputenv("VORLIX_SETTINGS_INI",
            QDir(settingsDir).filePath(QStringLiteral("settings.ini")).toLocal8Bit());
    // Native dialogs are not Qt widgets, so the polls could neither find nor fill them.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

std::unique_ptr<VorlixApp> UiTestKit::createApp(int &argc, char **argv)
{
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    auto application = std::make_unique<VorlixApp>(argc, argv);
    // The settings are changed between construction and bootstrap(), so they are in place when
    // bootstrap runs.
    application->settings()->setLocalApiEnabled(false);
    // The first-run sign-in card would cover every window under test; its own tests and
    // scene bring it back.
    application->settings()->setAuthPromptSkipped(true);
    // Remote control is on by default; a free port keeps parallel tests apart.
    application->applyCliBindOverrides(QString(), 0);
    application->bootstrap();
    return application;
}

int UiTestKit::runMain(int argc, char **argv, const std::function<int(int, char **)> &test)
{
    // A window this test started through WindowLaunch: report and leave.
    if (argc > 1 && std::strcmp(argv[1], "--new-window") == 0)
        return writeLaunchReport(argc, argv);

    // Declared before the application, so the folder with its settings file is removed only after
    // the application is gone.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return 1;
    prepareEnvironment(settingsDir.path());
    std::unique_ptr<VorlixApp> application = createApp(argc, argv);
    const int status = test(argc, argv);
    // What the last test function handed to deleteLater goes now: no event loop runs again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    application.reset();
    return status;
}
