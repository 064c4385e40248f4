/*
 * Tests the mention popup and the model picker with real key presses and clicks, which xdotool
 * sends through the X server. Each case shows a small window or button, waits until it is exposed,
 * opens a popup on it and then checks focus, closing or placement. Input takes a while to arrive,
 * so its results are polled with the QTRY macros. Without X11 a case returns at once.
 */
#include "UiTestKit.h"

#include "support/TestSupport.h"

#include "model/ModelCatalog.h"
#include "ui/chat/MentionPopup.h"
#include "ui/chat/ModelPickerPopup.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Only exit code 0 counts as success. Typed keys go to whichever window has the focus, so a caller
// must settle the focus first.
bool xdotool(const QStringList &args)
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

bool clickAt(QPoint global)
{
    // Without --sync: with the picker holding the pointer grab, --sync never returned here.
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// A header followed by two files: the header gives the keyboard test an entry that the selection
// has to pass over.
QList<MentionEntry> entries()
{
    QList<MentionEntry> list;
    MentionEntry header;
    header.kind = MentionEntry::Header;
    header.label = QStringLiteral("Files");
    list.append(header);
    for (const char *path : {"src/a.cpp", "src/b.cpp"}) {
        MentionEntry file;
        file.label = file.path = QString::fromLatin1(path);
        list.append(file);
    }
    return list;
}

// An editor and a spare area to click on, in one window.
struct Window
{
    // The parent of the editor and the spare area, which are deleted with it. Popups are created
    // after it in the tests, so they are destroyed first.
    QWidget window;
    QPlainTextEdit *editor = nullptr;
    QWidget *elsewhere = nullptr;

    Window()
    {
        window.resize(420, 320);
        auto *layout = new QVBoxLayout(&window);
        editor = new QPlainTextEdit(&window);
        elsewhere = new QWidget(&window);
        // Keeps room below the editor that an open popup doesn't cover, for the outside click.
        elsewhere->setMinimumHeight(120);
        layout->addWidget(editor);
        layout->addWidget(elsewhere);
        window.move(40, 40);
        window.show();
    }
};

} // namespace

// The popups under a real window manager: focus, typing and outside clicks.
class TestChatPopupsX11 : public QObject
{
    Q_OBJECT

    ModelCatalog catalog;

private slots:
    void mentionPopupKeepsTheFocus()
    {
        if (!UiTestKit::requireX11())
            return;
        Window w;
        QVERIFY(UiTestKit::waitExposed(&w.window));
        w.window.activateWindow();
        w.editor->setFocus();
        // Activation is a request to the window manager, so the editor gets the focus only some
        // time later. Typing before that would send the keys elsewhere.
        QTRY_VERIFY(w.editor->hasFocus());
        MentionPopup popup(&w.window);
        popup.setEditor(w.editor);
        // The composer's key filter drives the list; a plain editor gets the same here.
        QSignalSpy activated(&popup, &MentionPopup::entryActivated);
        struct Filter : QObject
        {
            MentionPopup *popup;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // With the popup closed the editor gets its keys untouched, Down and Return
                // included.
                if (event->type() != QEvent::KeyPress || !popup->isOpen())
                    return false;
                const int key = static_cast<QKeyEvent *>(event)->key();
                if (key == Qt::Key_Down)
                    return popup->selectNext();
                if (key == Qt::Key_Return)
                    return popup->activateCurrent();
                // Letters pass through to the editor, so "fix" can be typed while the list is
                // open.
                return false;
            }
        } filter;
        filter.popup = &popup;
        w.editor->installEventFilter(&filter);

        // cursorRect() is in viewport coordinates, so its corner is mapped through the viewport
        // and not through the editor.
        const QRect cursor = w.editor->cursorRect();
        popup.showEntries(entries(),
                          QRect(w.editor->viewport()->mapToGlobal(cursor.topLeft()), cursor.size()), 300);
        QVERIFY(UiTestKit::waitExposed(&popup));
        QVERIFY(xdotool({"type", "--delay", "30", "fix"}));
        // The text has to be there before Down and Return are sent, so the two groups of keys are
        // checked apart.
        QTRY_COMPARE(w.editor->toPlainText(), QStringLiteral("fix"));
        QVERIFY(w.editor->hasFocus());
        QVERIFY(popup.isOpen());
        QVERIFY(xdotool({"key", "Down", "Return"}));
        QTRY_COMPARE(activated.count(), 1);
        // One Down leads to the second file, so the selection began on src/a.cpp, past the header.
        QCOMPARE(activated.first().first().value<MentionEntry>().label, QStringLiteral("src/b.cpp"));
        QVERIFY(!popup.isOpen());
    }

    void outsideClickCloses_data()
    {
        QTest::addColumn<bool>("picker");
        QTest::newRow("mention popup") << false;
        QTest::newRow("model picker") << true;
    }
    void outsideClickCloses()
    {
        QFETCH(bool, picker);
        if (!UiTestKit::requireX11())
            return;
        catalog.setModels({{QStringLiteral("m1"), QStringLiteral("Model 1"), {}, {}}});
        Window w;
        QVERIFY(UiTestKit::waitExposed(&w.window));
        // Ten pixels in from the lower right corner of the spare area, inside the window but away
        // from the editor.
        const QPoint outside = w.elsewhere->mapToGlobal(QPoint(w.elsewhere->width() - 10,
                                                               w.elsewhere->height() - 10));
        if (picker) {
            ModelPickerPopup popup(&catalog, &w.window);
            popup.popupAt(w.editor, nullptr, QString());
            QVERIFY(UiTestKit::waitExposed(&popup));
            // A popup covering this point would receive the click itself, and the case would prove
            // nothing about outside clicks.
            QVERIFY(!popup.geometry().contains(outside));
            QVERIFY(clickAt(outside));
            QTRY_VERIFY(!popup.isVisible());
        } else {
            MentionPopup popup(&w.window);
            popup.setEditor(w.editor);
            popup.showEntries(entries(), QRect(w.editor->mapToGlobal(QPoint(10, 10)), QSize(2, 18)), 300);
            QVERIFY(UiTestKit::waitExposed(&popup));
            QVERIFY(!popup.geometry().contains(outside));
            QVERIFY(clickAt(outside));
            QTRY_VERIFY(!popup.isOpen());
        }
    }

    void pickerNearTheBottomOpensAbove()
    {
        if (!UiTestKit::requireX11())
            return;
        catalog.setModels({{QStringLiteral("m1"), QStringLiteral("Model 1"), {}, {}},
                                             {QStringLiteral("m2"), QStringLiteral("Model 2"), {}, {}}});
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QPushButton button(QStringLiteral("Auto"));
        button.resize(120, 28);
        // The button's top is 60 pixels above the bottom of the usable screen and it is 28 high,
        // which leaves about 30 below: too little for the list.
        button.move(screen.left() + 100, screen.bottom() - 60);
        button.show();
        QVERIFY(UiTestKit::waitExposed(&button));
        ModelPickerPopup popup(&catalog, &button);
        popup.popupAt(&button, nullptr, QString());
        QVERIFY(UiTestKit::waitExposed(&popup));
        const QRect anchor(button.mapToGlobal(QPoint(0, 0)), button.size());
        // Polled, since the window manager may still move the popup after it is exposed.
        QTRY_VERIFY(popup.frameGeometry().bottom() < anchor.top());
        QVERIFY(screen.contains(popup.frameGeometry()));
    }
};

Q_DECLARE_METATYPE(MentionEntry)

VORLIX_UI_TEST_MAIN(TestChatPopupsX11)
#include "tst_chat_popups_x11.moc"
