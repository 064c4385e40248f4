#pragma once

#include "VorlixAppTestAccess.h"

#include "workspace/FileChangeRecord.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class AppSettings;

class QMenu;
class QWidget;

// What an answered dialog showed, filled in when the dialog appears.
struct ModalRecord
{
    QString className;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::TextFormat textFormat = Qt::AutoText;
    // Of an input dialog: its label (also in `text`) and the text it opened with.
    QString label;
    QString initialText;
    bool seen = false;
};

// What an answered popup menu listed, filled in when the menu appears.
struct MenuRecord
{
    struct Entry
    {
        QString text;
        bool enabled = true;
        QString shortcut; // as the menu shows it
        bool separator = false;
    };
    QList<Entry> entries;
    bool seen = false;
};

// The one helper every widget test works with, over the application the test main built.
class UiTestKit
{
public:
    UiTestKit();
    ~UiTestKit();
    UiTestKit(const UiTestKit &) = delete;
    UiTestKit &operator=(const UiTestKit &) = delete;

    static VorlixApp *app();
    static AppSettings *settings();
    // Stages a write in the application's store as the file tools stage it, for the agent of
    // `conversationId`.
    static void stageWrite(const QString &absolutePath, const QString &before, const QString &after,
                           bool created = false, const QString &conversationId = QString());
    // Records in the application's change ledger that the agent of `conversationId` changed
    // a file from `before` to `after`, as a tool reports it; nothing on disk is read or
    // written. `created` marks a file that was not there before, `deleted` one not there after.
    // Returns the change as the ledger lists it.
    static FileChangeRecord recordAgentChange(const QString &conversationId,
                                              const QString &absolutePath, const QString &path,
                                              const QString &before, const QString &after,
                                              bool created = false, bool deleted = false);

    // Puts `service` behind the application's accessor until this kit object dies. Replace
    // before building the widget under test: widgets read the accessor when they are built.
    template <class T>
    T *replace(std::unique_ptr<T> service)
    {
        T *raw = service.get();
        auto original = std::make_shared<std::unique_ptr<T>>(
            VorlixAppTestAccess::swap<T>(*app(), std::move(service)));
        m_restore.push_back([original] {
            // The replacement dies here, after the original is back behind the accessor.
            std::unique_ptr<T> replacement = VorlixAppTestAccess::swap<T>(*app(), std::move(*original));
        });
        return raw;
    }

    // Writes the widget as a PNG under $VORLIX_BUILD_DIR/tests/ui/shots/<test>/<name>.png
    // and returns the path (empty when it could not be written).
    QString shot(QWidget *widget, const QString &name) const;

    // Arms a bounded wait for the next modal dialog; the record belongs to this kit.
    // `whileOpen`, when given, runs while the box shows, before the button is pressed.
    ModalRecord *answerNextMessageBox(QMessageBox::StandardButton button,
                                      std::function<void()> whileOpen = {});
    // An empty path cancels the dialog, and so does a path the dialog would not take (a file
    // that does not exist where one must).
    ModalRecord *answerNextFileDialog(const QString &path);
    // Enters `text` in the next input dialog and accepts it; a null string cancels it (an
    // empty or blank one is entered as it is).
    ModalRecord *answerNextInputDialog(const QString &text);
    // Triggers the entry with this text in the next popup menu, or closes the menu for an
    // empty text. `whileOpen`, when given, runs while the menu shows, after its entries are
    // recorded and before the entry is chosen.
    MenuRecord *answerNextMenu(const QString &entryText, std::function<void(QMenu *)> whileOpen = {});

    static bool waitExposed(QWidget *widget);
    // Skips the running test with the Xvfb runner's reason when there is no X server.
    // Use as `if (!UiTestKit::requireX11()) return;`.
    static bool requireX11();

    // Where a process started by WindowLaunch::startDetached reports its arguments.
    static QString launchReport();
    // The arguments reported there, once the report is written (up to 20 s); a list of the one
    // text "<no report>" when none comes.
    static QStringList readLaunchReport();

    // Prepares the environment, builds the application, runs `test` and tears down.
    static int runMain(int argc, char **argv, const std::function<int(int, char **)> &test);
    // Environment and attributes that must be set before the application exists: offscreen
    // platform and 96 dpi unless set, and private settings in `settingsDir`.
    static void prepareEnvironment(const QString &settingsDir);
    // The application as tests and the harness use it: the Local API off, bootstrapped.
    static std::unique_ptr<VorlixApp> createApp(int &argc, char **argv);

private:
    ModalRecord *armModal(std::function<bool(QWidget *, ModalRecord *)> answer);
    // Polls like the dialogs do until `answer` takes the widget `find` returns.
    void armPoll(std::function<QWidget *()> find, std::function<bool(QWidget *)> answer);

    std::vector<std::function<void()>> m_restore;
    std::vector<std::unique_ptr<ModalRecord>> m_records;
    std::vector<std::unique_ptr<MenuRecord>> m_menuRecords;
    std::vector<QPointer<QTimer>> m_timers;
};

#define VORLIX_UI_TEST_MAIN(TestClass)                                                     \
    int main(int argc, char **argv)                                                        \
    {                                                                                      \
        return UiTestKit::runMain(argc, argv, [](int c, char **v) {                        \
            TestClass test;                                                                \
            return QTest::qExec(&test, c, v);                                              \
        });                                                                                \
    }
