/*
 * Checks what the body of a tool row shows and whether it starts open, for Grep, Shell, Read, Task
 * and other calls. rowFor feeds a payload to the view and returns the row's widget; small helpers
 * then find its parts by object name and read their text, so renaming a part breaks the tests that
 * look for it. Shell tests also stream chunks into the view, which picks the receiving row itself,
 * so the Shell row has to be appended before the chunks.
 */
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/terminal/ChatToolTerminal.h"
#include "ui/workbench/BrandPalette.h"

#include "ToolPayloads.h"
#include "TranscriptFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <memory>

using Access = ChatTranscriptTestAccess;
using Item = ChatTranscriptView::Item;

namespace {

std::unique_ptr<ChatTranscriptView> makeView()
{
    return makeTranscriptView();
}

// Adds a call, or updates the row that already has its tool_call_id, and returns the widget, which
// lives no longer than the view. The row is taken to be the newest one, so a call must be finished
// before other rows follow it. Clustered members are written straight into the item, hence the
// explicit updateToolRow to redraw it.
QWidget *rowFor(ChatTranscriptView &view, const QString &title, const QJsonObject &payload, bool done,
                const QList<QJsonObject> &clustered = {})
{
    view.appendToolCard(title, payload, done);
    Item &item = Access::items(view).last();
    if (!clustered.isEmpty()) {
        item.clustered = clustered;
        view.updateToolRow(item.widget, item);
    }
    return item.widget;
}

bool bodyOpen(QWidget *row)
{
    // isHidden() tells whether the body itself was hidden, whereas isVisible() would also be false
    // for an open body inside a window that is not shown. The row must have a body.
    return !row->findChild<QWidget *>("chatToolBody")->isHidden();
}

template <class T>
T *part(QWidget *row, const char *name)
{
    // Null when no descendant has both this name and this type, so callers that dereference the
    // result expect the part to exist.
    return row->findChild<T *>(QLatin1String(name));
}

QString terminalText(QWidget *row)
{
    return part<QPlainTextEdit>(row, "chatToolTerminal")->toPlainText();
}

QString previewText(QWidget *row)
{
    const auto *preview = part<QTextBrowser>(row, "chatToolPreview");
    return preview ? preview->toPlainText() : QString();
}

// The first five matches lie in a.cpp and the rest in b.cpp, numbered from 1. With 8 matches, "hit
// 6" to "hit 8" belong to b.cpp.
QJsonArray grepMatches(int count)
{
    QJsonArray matches;
    for (int i = 0; i < count; ++i)
        matches.append(QJsonObject{{"path", i < 5 ? "src/a.cpp" : "src/b.cpp"},
                                   {"line", i + 1},
                                   {"snippet", QStringLiteral("hit %1").arg(i + 1)}});
    return matches;
}

// Text of `bash -c script`, as a running command would print it.
QByteArray bashOutput(const QString &script, const QString &dir)
{
    QProcess bash;
    bash.setWorkingDirectory(dir);
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    // A shell that cannot start and one that runs past ten seconds both end here with an empty
    // result. Otherwise standard output alone is returned.
    if (!bash.waitForFinished(10000))
        return {};
    return bash.readAllStandardOutput();
}

} // namespace

class TestToolBodies : public QObject
{
    Q_OBJECT

private slots:
    void grep_data()
    {
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("dimMore");
        QTest::addColumn<bool>("open");
        // Twelve matches are shown and the thirteenth is replaced by a closing ellipsis. The long
        // list starts closed, while the 8 below fit in full and start open.
        QTest::newRow("13 matches") << QJsonObject{{"matches", grepMatches(13)}} << 12 << true << false;
        QTest::newRow("8 matches") << QJsonObject{{"matches", grepMatches(8)}} << 8 << false << true;
        QTest::newRow("3 files") << QJsonObject{{"files", QJsonArray{"a/x.cpp", "a/y.cpp", "z.h"}}} << 3 << false
                                 << true;
        QTest::newRow("nothing") << QJsonObject{{"files", QJsonArray{}}} << 0 << false << false;
    }
    void grep()
    {
        QFETCH(QJsonObject, data);
        QFETCH(int, lines);
        QFETCH(bool, dimMore);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Grep", QJsonObject{{"tool_call_id", "g"}, {"ok", true}, {"data", data}}, true);
        QTEST(bodyOpen(row), "open");
        // A row with nothing to preview may have no preview at all.
        auto *preview = part<QTextBrowser>(row, "chatToolPreview");
        QCOMPARE(preview && !preview->isHidden(), lines > 0);
        const QString text = previewText(row);
        if (data.contains("matches")) {
            // Each snippet holds "hit " once, so counting it gives the number of match lines
            // shown, without the file headings.
            QCOMPARE(int(text.count(QStringLiteral("hit "))), lines);
            QVERIFY(text.contains(QStringLiteral("a.cpp")));
            // The sixth match is the first one in b.cpp, so that name appears when more than five
            // lines are shown.
            QCOMPARE(text.contains(QStringLiteral("b.cpp")), lines > 5);
        } else if (lines > 0) {
            QVERIFY(text.contains(QStringLiteral("x.cpp")) && text.contains(QStringLiteral("z.h")));
        }
        QCOMPARE(text.trimmed().endsWith(QChar(0x2026)), dimMore);
        // Being expandable depends on having content, not on being open: the row with 13 matches
        // is closed yet can be expanded.
        QCOMPARE(row->property("expandable").toBool(), lines > 0);
    }

    void finishedShell_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("open");
        // The 33 streamed characters outweigh the final "done", so they stay. In the next case the
        // final text is longer than the streamed "b" and replaces it.
        QTest::newRow("streamed longer is kept") << "make" << "building a\nbuilding b\nbuilding c\n" << "done"
                                                 << "" << "$ make\nbuilding a\nbuilding b\nbuilding c\n" << true;
        QTest::newRow("final says more") << "make" << "b" << "built everything" << ""
                                         << "$ make\nbuilt everything" << true;
        QTest::newRow("command only") << "ls" << "" << "" << "" << "$ ls\n" << true;
        QTest::newRow("nothing at all") << "" << "" << "" << "" << "" << false;
        // "out" has no line end of its own, so a newline is put between the two streams. With
        // stderr alone, no empty line comes before it.
        QTest::newRow("stdout and stderr") << "c" << "" << "out" << "err" << "$ c\nout\nerr" << true;
        QTest::newRow("stderr alone") << "c" << "" << "" << "err" << "$ c\nerr" << true;
    }
    void finishedShell()
    {
        QFETCH(QString, command);
        QFETCH(QString, streamed);
        QFETCH(QString, out);
        QFETCH(QString, err);
        auto view = makeView();
        QJsonObject args;
        // For the case with nothing at all the key is left out, rather than set to an empty
        // string.
        if (!command.isEmpty())
            args.insert("command", command);
        rowFor(*view, "Shell", QJsonObject{{"tool_call_id", "s"}, {"arguments", args}}, false);
        view->appendShellOutput(streamed);
        // The same call id turns the running row into the finished one; the item count below
        // proves that no second row was made.
        QWidget *row = rowFor(*view, "Shell",
                              QJsonObject{{"tool_call_id", "s"}, {"ok", true}, {"arguments", args},
                                          {"data", QJsonObject{{"stdout", out}, {"stderr", err}}}},
                              true);
        QCOMPARE(view->itemCount(), 1);
        QTEST(terminalText(row), "text");
        QTEST(bodyOpen(row), "open");
    }

    // The command line is grey, as the terminal's ANSI form gives it.
    void commandLineIsGrey()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell",
                              QJsonObject{{"tool_call_id", "s"}, {"ok", true}, {"arguments", QJsonObject{{"command", "ls"}}}},
                              true);
        auto *terminal = part<ChatToolTerminal>(row, "chatToolTerminal");
        // A second terminal with the same theme manager supplies the expected colour, so the test
        // holds no fixed value and follows the theme.
        ChatToolTerminal reference(chatServicesOfApp().themeManager);
        reference.setAnsiText(ChatToolTerminal::commandPrefix("ls"));
        const QColor expected = reference.document()->firstBlock().begin().fragment().charFormat().foreground().color();
        const QColor shown = terminal->document()->firstBlock().begin().fragment().charFormat().foreground().color();
        QCOMPARE(shown, expected);
        // Equality alone would also hold if neither terminal coloured the command, so the colour
        // must differ from the plain text colour too.
        QVERIFY(shown != terminal->palette().text().color());
    }

    void runningShellOpens()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell",
                              QJsonObject{{"tool_call_id", "s"}, {"arguments", QJsonObject{{"command", "sleep 1"}}}},
                              false);
        // The row opens before output arrives, with the command line as its first text.
        QVERIFY(bodyOpen(row));
        QCOMPARE(terminalText(row), QStringLiteral("$ sleep 1\n"));
        QVERIFY(row->property("expandable").toBool());
    }

    void failure()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Read",
                              QJsonObject{{"tool_call_id", "r"}, {"ok", false}, {"error_message", "<b>denied</b> & gone"}},
                              true);
        QVERIFY(bodyOpen(row));
        // The message must come through as literal text. Taken as HTML, its tags would vanish and
        // the preview would read "denied & gone".
        QCOMPARE(previewText(row), QStringLiteral("<b>denied</b> & gone"));
        auto *preview = part<QTextBrowser>(row, "chatToolPreview");
        QTextCursor cursor(preview->document());
        // charFormat() describes the character before the cursor, so position 1 gives the format
        // of the first character.
        cursor.setPosition(1);
        QCOMPARE(cursor.charFormat().foreground().color(), BrandPalette::current().danger);

        auto other = makeView();
        QWidget *bare = rowFor(*other, "Read", QJsonObject{{"tool_call_id", "r2"}, {"ok", false}}, true);
        // A failure without a message falls back to a fixed word, looked up in the view's
        // translation context so that the check holds in other languages.
        QCOMPARE(previewText(bare), ChatTranscriptView::tr("failed"));
    }

    void subagentQuote_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("quote");
        // The first two lines are kept, and the ellipsis stands directly after them in place of
        // the third.
        QTest::newRow("three lines") << "one\ntwo\nthree" << QStringLiteral("one\ntwo…");
        // A single long line is cut to 217 characters plus the ellipsis, 218 in all.
        QTest::newRow("300 characters") << QString(300, 'q') << QString(217, 'q') + QChar(0x2026);
        QTest::newRow("short") << "  fine  " << "fine";
    }
    void subagentQuote()
    {
        QFETCH(QString, answer);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Task",
                              QJsonObject{{"tool_call_id", "t"}, {"ok", true}, {"data", QJsonObject{{"final_text", answer}}}},
                              true);
        auto *quote = part<QLabel>(row, "chatSubagentQuote");
        QVERIFY(!quote->isHidden());
        QTEST(quote->text(), "quote");
        QVERIFY(bodyOpen(row));
    }

    void subagentProgress_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("detail");
        // The dot splits the line into label and detail, and the path in it is kept whole. In the
        // next case there is no line, and the path is reduced to its file name.
        QTest::newRow("tool, dot and path") << QJsonObject{{"tool", "Read"}, {"line", "Read · src/app/main.cpp"}}
                                            << "Read" << "src/app/main.cpp";
        QTest::newRow("path gives file name") << QJsonObject{{"tool", "Grep"}, {"path", "src/app/Config.h"}}
                                              << "Grep" << "Config.h";
        // Without a dot the whole line is the label. It goes into rich text, so the angle brackets
        // have to be escaped.
        QTest::newRow("line only") << QJsonObject{{"line", "Thinking <hard>"}} << "Thinking &lt;hard&gt;" << "";
    }
    void subagentProgress()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, label);
        QFETCH(QString, detail);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Task",
                              QJsonObject{{"tool_call_id", "t"}, {"nested_progress", QJsonArray{entry}}}, false);
        auto *nested = part<QLabel>(row, "chatToolNested");
        QVERIFY(!nested->isHidden());
        QVERIFY(bodyOpen(row));
        const QString html = nested->text();
        const QString second = BrandPalette::current().textMuted.name();
        // The pattern starts after the colour value, so the label's colour is left open; the
        // detail's colour is checked in full below.
        QVERIFY2(html.contains(QStringLiteral(";\">%1</span>").arg(label)), qPrintable(html));
        // The muted colour belongs to the detail, so with no detail it must not occur at all, not
        // even in an empty span.
        if (detail.isEmpty())
            QVERIFY(!html.contains(second));
        else
            QVERIFY2(html.contains(QStringLiteral("<span style=\"color:%1;\">%2</span>").arg(second, detail)),
                     qPrintable(html));
    }

    void subagentProgressKeepsNewest()
    {
        QJsonArray entries;
        // The dot after the number keeps a search for one step from matching a longer number that
        // starts with the same digit.
        for (int i = 1; i <= 14; ++i)
            entries.append(QJsonObject{{"line", QStringLiteral("step %1.").arg(i)}});
        // This empty entry counts among the newest twelve but draws nothing. Of 15 entries, steps
        // 4 to 14 and the empty one are kept, which gives 11 lines. Dropping empty entries before
        // the cut would bring step 3 back.
        entries.append(QJsonObject{});
        auto view = makeView();
        QWidget *row = rowFor(*view, "Task", QJsonObject{{"tool_call_id", "t"}, {"nested_progress", entries}}, false);
        const QString html = part<QLabel>(row, "chatToolNested")->text();
        QVERIFY(!html.contains(QStringLiteral("step 3.")));
        QVERIFY(html.contains(QStringLiteral("step 4.")));
        QVERIFY(html.contains(QStringLiteral("step 14.")));
        QCOMPARE(int(html.count(QStringLiteral("<div"))), 11);
    }

    void readCluster_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("open");
        // Four is the largest cluster shown to start open. The files label is filled and not
        // hidden in both cases, since closing affects the body around it.
        QTest::newRow("5 reads") << 5 << false;
        QTest::newRow("4 reads") << 4 << true;
    }
    void readCluster()
    {
        QFETCH(int, size);
        QList<QJsonObject> members;
        for (int i = 0; i < size; ++i)
            members.append(QJsonObject{{"tool_call_id", QStringLiteral("r%1").arg(i)},
                                       {"ok", true},
                                       {"arguments", QJsonObject{{"path", QStringLiteral("src/f%1.cpp").arg(i)}}}});
        auto view = makeView();
        QWidget *row = rowFor(*view, "Read", members.first(), true, members);
        auto *files = part<QLabel>(row, "chatToolFiles");
        QVERIFY(!files->isHidden());
        QCOMPARE(int(files->text().count(QStringLiteral("<a "))), size);
        QTEST(bodyOpen(row), "open");
    }

    // A long cluster filled again after one member changed shows that member's new link.
    void readClusterFollowsChangedMember_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("gone");
        QTest::newRow("lines read") << QJsonObject{{"path", "src/f2.cpp"}, {"offset", 10}, {"limit", 10}}
                                    << QStringLiteral("L10-19") << QString();
        QTest::newRow("other path") << QJsonObject{{"path", "src/other.cpp"}} << QStringLiteral("other.cpp")
                                    << QStringLiteral("f2.cpp");
    }
    void readClusterFollowsChangedMember()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, shown);
        QFETCH(QString, gone);
        QList<QJsonObject> members;
        for (int i = 0; i < 6; ++i)
            members.append(QJsonObject{{"tool_call_id", QStringLiteral("r%1").arg(i)},
                                       {"ok", true},
                                       {"arguments", QJsonObject{{"path", QStringLiteral("src/f%1.cpp").arg(i)}}}});
        auto view = makeView();
        QWidget *row = rowFor(*view, "Read", members.first(), true, members);
        // This pointer is used again after the update, so the row must refill the same label
        // instead of replacing it.
        auto *files = part<QLabel>(row, "chatToolFiles");
        QVERIFY(!files->text().contains(shown));

        Item &item = Access::items(*view).last();
        // JSON objects are values, so the changed copy has to be written back into the cluster
        // before the row is updated.
        QJsonObject changed = item.clustered.at(2);
        changed.insert(QStringLiteral("arguments"), arguments);
        item.clustered[2] = changed;
        view->updateToolRow(item.widget, item);
        QVERIFY(files->text().contains(shown));
        if (!gone.isEmpty())
            QVERIFY(!files->text().contains(gone));
        // Still six links: the changed member replaces its old link and does not add a seventh.
        QCOMPARE(int(files->text().count(QStringLiteral("<a "))), 6);
    }

    void otherCallsStayClosed()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "WebSearch", QJsonObject{{"tool_call_id", "w"}, {"ok", true}}, true);
        QVERIFY(!bodyOpen(row));
        QVERIFY(!row->property("expandable").toBool());
    }

    void previewStyleSheet()
    {
        // The expected text is built from the dark palette, so the comparison makes sense while
        // the dark theme is the active one.
        QVERIFY(BrandPalette::isDark());
        const BrandPalette dark = BrandPalette::dark();
        // The text is compared character by character, so even a changed space fails. Five colours
        // fill seven places, as %1 and %4 are each used twice.
        const QString expected =
            QStringLiteral("body{margin:0;color:%1;background-color:transparent;font-size:12px;font-family:Consolas,"
                           "'IBM Plex Mono',monospace;}span.add{color:%2;}span.del{color:%3;}span.dim{color:%4;}"
                           "span.ln{color:%4;padding-right:8px;}span.file{color:%1;font-weight:500;}"
                           "a{color:%5;text-decoration:none;}")
                .arg(dark.text.name(), dark.success.name(), dark.danger.name(), dark.textSecondary.name(),
                     dark.accent.name());
        QCOMPARE(ChatTranscriptView::toolPreviewStyleSheet(nullptr), expected);
    }

    // Streamed output past the limit keeps exactly its newest characters.
    void streamedLimit()
    {
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell",
                              QJsonObject{{"tool_call_id", "s"}, {"arguments", QJsonObject{{"command", "yes"}}}}, false);
        // Mirrors what the terminal has been given so far, starting with the six characters of the
        // command line that the row writes itself.
        QString all = QStringLiteral("$ yes\n");
        QString chunk;
        int n = 0;
        while (all.size() < 6 + 100000) {
            chunk += QStringLiteral("output line %1\n").arg(++n);
            if (chunk.size() >= 4096 || all.size() + chunk.size() >= 6 + 100000) {
                // Cuts the last chunk so that the total lands exactly on 6 + 100000 = 100006
                // characters. Earlier chunks go out once they reach 4096.
                chunk.truncate(std::min<qsizetype>(chunk.size(), 6 + 100000 - all.size()));
                all += chunk;
                view->appendShellOutput(chunk);
                chunk.clear();
            }
        }
        QCOMPARE(all.size(), 100006);
        const QString text = terminalText(row);
        QCOMPARE(text.size(), ChatTranscriptView::kShellOutputChars);
        // The command line counts toward the limit like output does, so the expected text is the
        // tail of everything, not of the streamed part alone.
        QCOMPARE(text, all.right(ChatTranscriptView::kShellOutputChars));
    }

    void streamTarget_data()
    {
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("received");
        QTest::newRow("running, far back") << 20 << false << true;
        // With 7 rows after it, the finished shell is the eighth from the end and still takes late
        // output; with 8 it is the ninth and out of reach. A running shell has no such limit, as
        // the case above shows.
        QTest::newRow("finished, 7 rows after") << 7 << true << true;
        QTest::newRow("finished, 8 rows after") << 8 << true << false;
    }
    void streamTarget()
    {
        QFETCH(int, rowsAfter);
        QFETCH(bool, finished);
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell", QJsonObject{{"tool_call_id", "s"}}, false);
        if (finished)
            rowFor(*view, "Shell", QJsonObject{{"tool_call_id", "s"}, {"ok", true}}, true);
        for (int i = 0; i < rowsAfter; ++i)
            view->appendSystem(QStringLiteral("note %1").arg(i));
        view->appendShellOutput(QStringLiteral("late output"));
        // Despite its name, this can also return a finished shell that is still within reach.
        ChatTranscriptView::Item *target = view->lastRunningShell();
        QFETCH(bool, received);
        QCOMPARE(target != nullptr, received);
        // With no target, row still points to the original shell, whose terminal must then lack
        // the late text.
        if (target)
            row = target->widget;
        QTEST(row && terminalText(row).contains(QStringLiteral("late output")), "received");
    }

    void noShellRowDropsChunk()
    {
        auto view = makeView();
        // A running call of another tool is no target for shell output, so the chunk is dropped
        // and not kept for a later shell.
        rowFor(*view, "Read", QJsonObject{{"tool_call_id", "r"}}, false);
        view->appendShellOutput(QStringLiteral("lost"));
        QVERIFY(!view->lastRunningShell());
        // An empty chunk with no shell row has no result to compare; the call just has to return
        // normally.
        view->appendShellOutput(QString());
    }

    void bashColours()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile exe(dir.filePath(QStringLiteral("run.sh")));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        // The execute bit gives ls a reason to colour the file, and the directory made above is a
        // second coloured kind of entry.
        exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
        // The output goes to a pipe, where ls would leave colours out by default, so they are
        // forced. The doubled backslashes leave the escapes for printf to produce.
        const QByteArray bytes = bashOutput(
            QStringLiteral("printf '\\033[31mred\\033[0m plain\\n'; ls --color=always"), dir.path());
        // Stops here if bash gave no output, since the checks below would then say nothing about
        // escape handling.
        QVERIFY(bytes.contains("\033["));
        auto view = makeView();
        QWidget *row = rowFor(*view, "Shell", QJsonObject{{"tool_call_id", "s"}}, false);
        // Chunks cut through the escape sequences.
        for (qsizetype at = 0; at < bytes.size(); at += 5)
            view->appendShellOutput(QString::fromUtf8(bytes.mid(at, 5)));
        const QString text = terminalText(row);
        QVERIFY2(text.startsWith(QStringLiteral("red plain\n")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("run.sh")) && text.contains(QStringLiteral("sub")));
        QVERIFY(!text.contains(QChar(0x1b)));
        auto *terminal = part<QPlainTextEdit>(row, "chatToolTerminal");
        QTextCursor cursor(terminal->document());
        cursor.setPosition(1);
        const QColor red = cursor.charFormat().foreground().color();
        // Position 6 follows the "l" of "plain", which comes after the reset and so must not be
        // red.
        cursor.setPosition(6);
        QVERIFY(red != cursor.charFormat().foreground().color());
        // The theme may choose its own shade, so the test asks for more red than green instead of
        // an exact value.
        QVERIFY(red.red() > red.green());
    }
};

QTEST_MAIN(TestToolBodies)
#include "tst_tool_bodies.moc"
