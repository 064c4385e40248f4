/*
 * Drives the deny-patterns editor with real pointer and key events from xdotool and checks both
 * when its text reaches AppSettings and in what form. The one test brings the editor into view,
 * clicks it for focus, types three lines, then leaves with Tab. Each step waits for its effect in
 * the editor before the next one sends more input, because the events arrive through the X server
 * and not through a direct call.
 */
#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "../workbench/X11TestKit.h"

#include "settings/AppSettings.h"

#include <QApplication>
#include <QScrollArea>
#include <QSettings>

// Real keys into the deny-patterns editor, then Tab: the focus leaves it and the patterns
// are stored, as on a person's desk.
class TestSettingsAgentX11 : public QObject
{
    Q_OBJECT
private slots:
    void typedPatternsStoreOnTab()
    {
        if (!UiTestKit::requireX11())
            return;
        AppSettings *settings = UiTestKit::settings();
        // Starts from an empty list, so the check after typing can tell that nothing has been
        // stored yet.
        settings->setShellExtraDenyPatterns({});
        SettingsPage page(appSettingsServices());
        page.showSection(QStringLiteral("agents"));
        page.resize(1000, 700);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QPlainTextEdit *editor = SettingsPageTestAccess::denyEditor(page);
        QScrollArea *scroll = nullptr;
        // Climbs from the editor to the nearest enclosing scroll area and stops at the first one
        // found.
        for (QWidget *w = editor->parentWidget(); w && !scroll; w = w->parentWidget())
            scroll = qobject_cast<QScrollArea *>(w);
        QVERIFY(scroll);
        scroll->ensureWidgetVisible(editor);
        // At least half of the height must be unclipped, so that the click at the centre lands on
        // the editor.
        QTRY_VERIFY(editor->visibleRegion().boundingRect().height() >= editor->height() / 2);

        const QPoint centre = editor->mapToGlobal(editor->rect().center());
        QVERIFY(X11TestKit::xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
        QVERIFY(X11TestKit::xdotoolLive({"click", "1"}));
        QTRY_VERIFY(editor->hasFocus());
        QVERIFY(X11TestKit::xdotoolLive({"type", "--delay", "5", "  rm -rf "}));
        QVERIFY(X11TestKit::xdotoolLive({"key", "Return", "Return"}));
        QVERIFY(X11TestKit::xdotoolLive({"type", "--delay", "5", "curl"}));
        // Two Returns make an empty middle line, and the first line has blanks at both ends: input
        // for the clean-up checked below.
        QTRY_COMPARE(editor->toPlainText(), QStringLiteral("  rm -rf \n\ncurl"));
        // Typing alone stores nothing.
        QVERIFY(settings->shellExtraDenyPatterns().isEmpty());

        QVERIFY(X11TestKit::xdotoolLive({"key", "Tab"}));
        QTRY_VERIFY(!editor->hasFocus());
        QTRY_COMPARE(settings->shellExtraDenyPatterns(), (QStringList{"rm -rf", "curl"}));
        // The editor is rewritten with the stored form: outer blanks cut, the empty line dropped,
        // the blank inside "rm -rf" kept.
        QCOMPARE(editor->toPlainText(), QStringLiteral("rm -rf\ncurl"));
        settings->setShellExtraDenyPatterns({});
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsAgentX11)

#include "tst_settings_agent_x11.moc"
