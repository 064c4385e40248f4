// Typing in a 10,000-line C++ file on the editor page, each key timed from the key event to
// its painted frame, next to a bare QPlainTextEdit with the same text and font in the same
// run (offscreen). Keys that open or close a block comment on line 1 re-colour every later
// line; that work must not hold the key. After the typing the page's colours are checked
// against a document coloured whole, as it would be when opened.

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/documents/DocumentManager.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/WorkspaceService.h"

#include "BenchGapProbe.h"
#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kLines = 10000;

// Code with line comments only: a "/*" on line 1 turns every later line into comment.
QByteArray generateCpp()
{
    QByteArray out;
    for (int i = 0; i < kLines; ++i) {
        switch (i % 8) {
        case 0:
            out += "// f" + QByteArray::number(i) + "\n";
            break;
        case 1:
            out += "int f" + QByteArray::number(i) + "(int a)\n";
            break;
        case 2:
            out += "{\n";
            break;
        case 3:
            out += "  auto s = \"v\"; // n\n";
            break;
        case 4:
            out += "  int n = g(a, 4.5);\n";
            break;
        case 5:
            out += "  if (n > 7) n++;\n";
            break;
        case 6:
            out += "  return h(s, n);\n";
            break;
        default:
            out += "}\n";
            break;
        }
    }
    return out;
}

double p99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

void sendKey(QWidget *target, int k, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

struct Key
{
    int code;
    QString text;
};

QList<Key> keysOf(const QString &s)
{
    QList<Key> keys;
    for (QChar c : s)
        keys.append({c.unicode(), QString(c)});
    return keys;
}

// Each key timed from its event to its painted frame; between keys the loop runs for
// `gapMs`, as between a person's keys, so background work interleaves as it would.
std::vector<double> typeKeys(QPlainTextEdit *view, const QList<Key> &keys, int gapMs)
{
    std::vector<double> frames;
    QElapsedTimer clock;
    for (const Key &k : keys) {
        clock.start();
        sendKey(view, k.code, k.text);
        view->viewport()->repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < gapMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, gapMs);
    }
    return frames;
}

void placeCursor(QPlainTextEdit *view, int line)
{
    QTextCursor cursor(view->document()->findBlockByNumber(line));
    view->setTextCursor(cursor);
    view->centerCursor();
    view->viewport()->repaint();
}

// "/*" typed on line 1 and taken back with two backspaces, `rounds` times: every one of
// these keys changes the state of every later line.
QList<Key> commentKeys(int rounds)
{
    QList<Key> keys;
    for (int i = 0; i < rounds; ++i) {
        keys.append({Qt::Key_Slash, QStringLiteral("/")});
        keys.append({Qt::Key_Asterisk, QStringLiteral("*")});
        keys.append({Qt::Key_Backspace, QString()});
        keys.append({Qt::Key_Backspace, QString()});
    }
    return keys;
}

// Runs the loop until `done` holds or `limitMs` passes; the ms it took.
template<typename Done>
double settle(Done done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

// Whether every line of `document` holds the formats and state a document with the same
// text coloured whole in `theme`'s colours holds.
bool sameAsColouredWhole(QTextDocument *document, ThemeManager *theme, int *firstDiff)
{
    QTextDocument reference;
    reference.setDocumentLayout(new QPlainTextDocumentLayout(&reference));
    reference.setPlainText(document->toPlainText());
    auto *highlighter = new CodeSyntaxHighlighter(&reference, theme);
    highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
    if (reference.blockCount() != document->blockCount()) {
        *firstDiff = 0;
        return false;
    }
    for (QTextBlock a = document->firstBlock(), b = reference.firstBlock(); a.isValid();
         a = a.next(), b = b.next()) {
        if (a.userState() != b.userState() || a.layout()->formats() != b.layout()->formats()) {
            *firstDiff = a.blockNumber();
            return false;
        }
    }
    return true;
}

void row(const char *name, double ours, double peer, const char *goal, bool met)
{
    BenchSupport::printGoalRow(QString::fromLatin1(name), BenchSupport::ms(ours),
                               BenchSupport::ms(peer),
                               peer > 0 ? QString::number(ours / peer, 'f', 2) + "x" : QStringLiteral("n/a"),
                               QString::fromLatin1(goal), met, 46);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("bench.ini")).toUtf8());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, dir.filePath(QString::fromLatin1(name)).toUtf8());
    VorlixApp app(argc, argv);
    app.settings()->setLocalApiEnabled(false);
    app.applyCliBindOverrides(QString(), 0);
    app.bootstrap();
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/ws");
    QDir().mkpath(root);
    if (!app.workspaceService()->open(root).ok)
        return 1;

    const QByteArray bytes = generateCpp();
    const QString path = root + QStringLiteral("/big.cpp");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    const QString text = QString::fromUtf8(bytes);

    // The page's document, as a window keeps it; it outlives the page.
    DocumentManager documents(app.workspaceService(), *app.workspaceWatch(), app.themeManager());
    QWidget host;
    host.resize(1000, 700);
    host.show();
    QCoreApplication::processEvents();

    auto *page = new FileEditorWidget(EditorServices::from(app.windowServices(), &documents), path, &host);
    page->resize(host.size());
    page->show();
    auto *view = page->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
    settle([view] { return !view->isReadOnly(); }, 30000);
    if (view->isReadOnly()) {
        std::fprintf(stderr, "the page did not open %s\n", qPrintable(path));
        return 1;
    }
    // The opening colouring runs to its end before the typing starts.
    settle([] { return false; }, 1500);

    QPlainTextEdit plain(&host);
    plain.setFont(view->font());
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.setPlainText(text);
    plain.resize(host.size());
    plain.hide();

    std::printf("bench_editor_typing: %d lines, %lld bytes; peer: a bare QPlainTextEdit, same text and font\n",
                kLines, qlonglong(bytes.size()));
    std::printf("%-46s %12s %12s %8s  %-28s %s\n", "case", "ours ms", "peer ms", "ratio", "goal", "");

    const auto both = [&](int line, const QList<Key> &keys, int gapMs, double *ours, double *peer) {
        plain.hide();
        page->show();
        placeCursor(view, line);
        *ours = p99(typeKeys(view, keys, gapMs));
        page->hide();
        plain.show();
        placeCursor(&plain, line);
        *peer = p99(typeKeys(&plain, keys, gapMs));
        plain.hide();
        page->show();
    };

    bool allMet = true;
    const QList<Key> code = keysOf(QStringLiteral("int value = compute(42); "));
    double ours = 0, peer = 0;
    both(5000, code, 0, &ours, &peer);
    row("typing at line 5,000, p99 key to frame", ours, peer, "<=16 ms", ours <= 16);
    allMet &= ours <= 16;

    both(0, code, 0, &ours, &peer);
    row("typing on line 1, p99 key to frame", ours, peer, "<=16 ms", ours <= 16);
    allMet &= ours <= 16;

    // The re-colouring keys, with the loop running between them as between a person's keys.
    both(0, commentKeys(10), 40, &ours, &peer);
    row("\"/*\" and two backspaces on line 1, p99 key", ours, peer, "<=16 ms", ours <= 16);
    allMet &= ours <= 16;

    // The same keys back to back, no loop turn between them.
    both(0, commentKeys(10), 0, &ours, &peer);
    row("the same keys back to back, p99 key", ours, peer, "<=16 ms", ours <= 16);
    allMet &= ours <= 16;

    // One "/*" and the time until the last line is coloured as a comment.
    placeCursor(view, 0);
    QElapsedTimer clock;
    clock.start();
    sendKey(view, Qt::Key_Slash, QStringLiteral("/"));
    sendKey(view, Qt::Key_Asterisk, QStringLiteral("*"));
    view->viewport()->repaint();
    const double keyMs = double(clock.nsecsElapsed()) / 1e6;
    QTextBlock last = view->document()->lastBlock();
    // The loop's longest turn while the rest of the file is coloured, no keys in between.
    BenchSupport::GapProbe probe(1);
    probe.start();
    settle([&last] { return last.userState() == 1; }, 10000);
    const double restMs = double(clock.nsecsElapsed()) / 1e6;
    const double stall = probe.stop();
    row("\"/*\" on line 1: both keys to frame", keyMs, -1, "<=16 ms", keyMs <= 16);
    allMet &= keyMs <= 16;
    row("  ... until the last line is a comment", restMs, -1, "-", true);
    sendKey(view, Qt::Key_Backspace, QString());
    sendKey(view, Qt::Key_Backspace, QString());
    probe.start();
    settle([&last] { return last.userState() == 0; }, 10000);
    settle([] { return false; }, 300);
    const double stallBack = probe.stop();
    row("longest loop turn while the rest recolours", std::max(stall, stallBack), -1, "<=16 ms",
        std::max(stall, stallBack) <= 16);
    allMet &= std::max(stall, stallBack) <= 16;

    // A closing marker typed on line 1 after an unclosed opening, then everything settled.
    placeCursor(view, 0);
    for (const Key &k : keysOf(QStringLiteral("/* a ")))
        sendKey(view, k.code, k.text);
    settle([] { return false; }, 300);
    clock.restart();
    sendKey(view, Qt::Key_Asterisk, QStringLiteral("*"));
    sendKey(view, Qt::Key_Slash, QStringLiteral("/"));
    view->viewport()->repaint();
    const double closeMs = double(clock.nsecsElapsed()) / 1e6;
    row("\"*/\" closing it on line 1: both keys to frame", closeMs, -1, "<=16 ms", closeMs <= 16);
    allMet &= closeMs <= 16;
    settle([&last] { return last.userState() == 0; }, 10000);
    settle([] { return false; }, 500);

    int firstDiff = -1;
    const bool same = sameAsColouredWhole(view->document(), app.themeManager(), &firstDiff);
    std::printf("final colours and states the same as the file coloured whole: %s",
                same ? "yes\n" : "NO");
    if (!same)
        std::printf(" (line %d differs)\n", firstDiff + 1);
    return same && allMet ? 0 : 2;
}
