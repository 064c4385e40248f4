// Opening, colouring, scrolling and typing in a 100,000-line C++ file on the editor page,
// against QScintilla (QsciScintilla with its C++ lexer) on the same text, font and size in
// the same run, offscreen.

#include "app/VorlixApp.h"
#include "lsp/LspRecords.h"
#include "settings/AppSettings.h"
#include "ui/documents/DocumentManager.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include "BenchSupport.h"

#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A multiple of 8, so the generated text is 12,500 whole functions and ends on a closing brace.
// openPeer() also uses it to tell when its text has arrived.
constexpr int kLines = 100000;

QByteArray generateCpp(bool blockComments)
{
    QByteArray out;
    // Eight lines with five-digit numbers take 113 bytes, so the whole text is about 1.41 MB. The
    // reserve saves regrowth and is not a limit.
    out.reserve(1400000);
    for (int i = 0; i < kLines; ++i) {
        switch (i % 8) {
        case 0:
            out += blockComments ? "/* f" + QByteArray::number(i) + " */\n" : "// f\n";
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

// Takes the sample at 99% of the count in sorted order, kept within the last index. For 300 frames
// that is index 297, the third slowest; for 24 keys it is index 23, the slowest one. No samples
// give 0.
double p99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

// The longest gap between ticks of a 1 ms timer while `body` runs the event loop.
class StallProbe
{
public:
    // The timer can tick only when the event loop gets control, so work that holds the thread
    // shows up as a long gap between two ticks. The handler points at this object, which therefore
    // has to stay where it was built.
    StallProbe()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = double(m_clock.nsecsElapsed()) / 1e6;
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        // The clock starts at 0 and so does the last tick, so the time up to the first tick counts
        // as a gap as well.
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        // Work that ran right up to the stop has had no tick after it, so the open gap is compared
        // too: with the last tick at 120 ms and the stop at 400 ms, 280 ms counts.
        const double now = double(m_clock.nsecsElapsed()) / 1e6;
        return std::max(m_longest, now - m_last);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

// `goal` is "<=Nx" (ours over the peer) or "-" for a row shown only beside.
void row(const char *name, double ours, double peer, const char *goal)
{
    // A peer time of zero gives a ratio of 0 instead of a division by zero, and the verdict below
    // asks for a peer time above zero, so such a row cannot pass.
    const double ratio = peer > 0 ? ours / peer : 0.0;
    const QString goalText = QString::fromLatin1(goal);
    const char *verdict = "";
    if (goalText.startsWith(QLatin1String("<="))) {
        // The limit is read out of the goal's own text: "<=1.5x" loses its first two characters
        // and its last one and becomes 1.5. A goal has to keep that form to be judged.
        const double limit = goalText.mid(2).chopped(1).toDouble();
        verdict = BenchSupport::verdict(ours >= 0 && peer > 0 && ratio <= limit, QString::fromUtf8(name),
                                        QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2), goalText);
    }
    std::printf("%-44s %10s %10s %7.2fx %7s %s\n", name, qPrintable(BenchSupport::ms(ours)),
                qPrintable(BenchSupport::ms(peer)), ratio, goal, verdict);
}

// sendEvent() delivers straight to the widget and returns after it has handled the key, so the
// caller's clock includes the edit. The widget needs no focus for this.
void key(QWidget *target, int k, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

// Neither pointer is owned here: the page belongs to the host widget it was built with, and the
// view was found among the page's children.
struct OursPage
{
    FileEditorWidget *page = nullptr;
    CodeEditorView *view = nullptr;
};

// Opens the page, runs the loop until its text is shown, and paints the first frame.
OursPage openOurs(DocumentManager *documents, const QString &path, QWidget *host, double *stall, double *wall)
{
    // Started before the page is built, so the cost of its constructor is part of both figures.
    StallProbe probe;
    QElapsedTimer clock;
    probe.start();
    clock.start();
    OursPage ours;
    ours.page = new FileEditorWidget(EditorServices::from(VorlixApp::instance()->windowServices(), documents), path,
                                     host);
    ours.page->resize(host->size());
    ours.page->show();
    // Looked up by object name, so this string has to match the name the editor page gives its
    // view.
    ours.view = ours.page->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
    // The view being read-only is taken as the sign that the text is still loading. After 30
    // seconds the wait ends, a message goes to stderr, and the run carries on with the page as it
    // is.
    while (ours.view->isReadOnly() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (ours.view->isReadOnly())
        std::fprintf(stderr, "the page did not open %s\n", qPrintable(path));
    // repaint() draws before it returns, where update() would only ask for a later paint, so the
    // first frame falls inside the measured time.
    ours.view->viewport()->repaint();
    // Both results are optional; a caller that only needs the page passes null.
    if (wall)
        *wall = double(clock.nsecsElapsed()) / 1e6;
    const double s = probe.stop();
    if (stall)
        *stall = s;
    return ours;
}

// Lexer, margin and window are set up and shown before the clock starts, so the figures cover
// setting the text and painting it. The text passed in is already decoded.
QsciScintilla *openPeer(const QString &text, const QFont &font, QWidget *host, double *stall, double *wall)
{
    auto *sci = new QsciScintilla(host);
    auto *lexer = new QsciLexerCPP(sci);
    lexer->setDefaultFont(font);
    lexer->setFont(font);
    sci->setLexer(lexer);
    sci->setWrapMode(QsciScintilla::WrapNone);
    sci->setMarginLineNumbers(0, true);
    sci->resize(host->size());
    sci->show();
    QCoreApplication::processEvents();
    StallProbe probe;
    QElapsedTimer clock;
    probe.start();
    clock.start();
    // Queued so that it runs inside the event loop like other work of the window. The probe then
    // sees setting the text and the first paint as one gap.
    QTimer::singleShot(0, sci, [sci, text] {
        sci->setText(text);
        sci->viewport()->repaint();
    });
    // An empty editor has one line, so passing half of kLines shows that the text is in. The paint
    // is in the same queued call and is done by the time the count is looked at again.
    while (sci->lines() < kLines / 2 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (wall)
        *wall = double(clock.nsecsElapsed()) / 1e6;
    const double s = probe.stop();
    if (stall)
        *stall = s;
    return sci;
}

double typeOurs(CodeEditorView *view, int line, const QString &keys)
{
    // Block numbers start at 0, so this is the same index generateCpp() used for the line: 50000
    // is a comment line, since it divides by 8.
    QTextCursor cursor(view->document()->findBlockByNumber(line));
    view->setTextCursor(cursor);
    view->centerCursor();
    // Moving and centring the caret are painted before the first key, so that the first sample
    // does not pay for the jump.
    view->viewport()->repaint();
    std::vector<double> frames;
    QElapsedTimer clock;
    for (QChar c : keys) {
        // One sample covers the press, the release and a full repaint. The typed text stays in the
        // document, so later cases work on the edited file.
        clock.start();
        key(view, c.unicode(), QString(c));
        view->viewport()->repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return p99(frames);
}

double typePeer(QsciScintilla *sci, int line, const QString &keys)
{
    // Lines count from 0 here as well, so the same number puts both carets on the same line of the
    // text.
    sci->setCursorPosition(line, 0);
    sci->ensureLineVisible(line);
    sci->viewport()->repaint();
    std::vector<double> frames;
    QElapsedTimer clock;
    for (QChar c : keys) {
        clock.start();
        key(sci, c.unicode(), QString(c));
        sci->viewport()->repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return p99(frames);
}

// Both keys of "/*" typed at the start of line 1, each followed by a frame.
double openCommentOurs(CodeEditorView *view)
{
    view->setTextCursor(QTextCursor(view->document()->firstBlock()));
    // The scroll to the top comes before the clock starts; the time covers the two keys and the
    // repaint after them.
    view->verticalScrollBar()->setValue(0);
    QElapsedTimer clock;
    clock.start();
    key(view, Qt::Key_Slash, QStringLiteral("/"));
    key(view, Qt::Key_Asterisk, QStringLiteral("*"));
    view->viewport()->repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

double openCommentPeer(QsciScintilla *sci)
{
    // Same start and same two keys as for our view, with the move to the top left out of the time.
    sci->setCursorPosition(0, 0);
    sci->ensureLineVisible(0);
    QElapsedTimer clock;
    clock.start();
    key(sci, Qt::Key_Slash, QStringLiteral("/"));
    key(sci, Qt::Key_Asterisk, QStringLiteral("*"));
    sci->viewport()->repaint();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

// The order of the cases matters, because they share one page and one peer editor: opening comes
// first, scrolling runs on the untouched text, and the typing cases then change it step by step.
// The verdicts are printed only; once the setup has worked, the exit code is 0.
int main(int argc, char **argv)
{
    // Unbuffered, so each row appears as soon as its case is done and is not lost if a later one
    // ends the program.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The platform is read when the application is built, so it is set before that. A value
    // already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("bench.ini")).toUtf8());
    // Set before the application exists, so that settings, data and cache paths taken from these
    // variables land in the temporary folder and not in the user's own.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, dir.filePath(QString::fromLatin1(name)).toUtf8());
    VorlixApp app(argc, argv);
    app.settings()->setLocalApiEnabled(false);
    app.applyCliBindOverrides(QString(), 0);
    app.bootstrap();
    // The canonical path has links resolved, so the workspace root and the file paths built from
    // it agree even if the temporary folder is reached through a link.
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/ws");
    QDir().mkpath(root);
    if (!app.workspaceService()->open(root).ok)
        return 1;

    const QByteArray bytes = generateCpp(true);
    const QString path = root + QStringLiteral("/big.cpp");
    const QString openPath = root + QStringLiteral("/open.cpp");
    for (const QString &p : {path}) {
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    {
        QFile f(openPath);
        const QByteArray unclosed = generateCpp(false);
        if (!f.open(QIODevice::WriteOnly) || f.write(unclosed) != unclosed.size())
            return 1;
    }
    QElapsedTimer clock;
    // Times reading and decoding alone. Our page does this work itself when it opens the path,
    // while the plain view below is handed text in memory, so this figure is added to the plain
    // view's time.
    clock.start();
    QFile readBack(path);
    readBack.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(readBack.readAll());
    const double floor = double(clock.nsecsElapsed()) / 1e6;
    std::printf("file: %d lines, %lld bytes; read and UTF-8 decode %s (the floor)\n\n", kLines,
                qlonglong(bytes.size()), qPrintable(BenchSupport::ms(floor)));

    // The pages' documents, as a window keeps them; it outlives the pages.
    DocumentManager documents(app.workspaceService(), *app.workspaceWatch(), app.themeManager());
    QWidget host;
    // Each editor is resized to this host, so all of them paint the same area.
    host.resize(1000, 700);
    host.show();
    QCoreApplication::processEvents();

    std::printf("%-44s %10s %10s %8s %7s\n", "case", "ours", "peer", "ratio", "goal");

    double oursStall = 0, oursWall = 0;
    OursPage ours = openOurs(&documents, path, &host, &oursStall, &oursWall);
    const QFont font = ours.view->font();
    double peerStall = 0;
    // The peer takes our view's font, which keeps the number of lines in a frame comparable. Its
    // wall time is not asked for, because the plain view is the yardstick for that.
    QsciScintilla *sci = openPeer(text, font, &host, &peerStall, nullptr);
    row("open: longest GUI stall to first frame", oursStall, peerStall, "<=6x");

    // The plain view without a highlighter, as the wall-time peer.
    QPlainTextEdit plain(&host);
    // This view is a local object with a parent. It is declared after the host and so destroyed
    // first, which takes it off the host's list of children before the host deletes them.
    plain.setFont(font);
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.resize(host.size());
    plain.show();
    QCoreApplication::processEvents();
    clock.restart();
    plain.setPlainText(text);
    plain.viewport()->repaint();
    // With a floor of 5 ms and 300 ms to set and paint the text, the yardstick is 305 ms.
    const double plainWall = floor + double(clock.nsecsElapsed()) / 1e6;
    plain.hide();
    row("open: wall time to first highlighted frame", oursWall, plainWall, "<=2x");

    {
        // A document of its own, apart from the page, so the row measures highlighting without a
        // view. It is filled before the clock is restarted, and only the choice of language is
        // timed.
        QTextDocument document;
        document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
        document.setPlainText(text);
        auto *highlighter = new CodeSyntaxHighlighter(&document, app.themeManager());
        clock.restart();
        highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        const double oursAll = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        // The range from 0 to -1 means the whole document, so the peer styles every line and not
        // just the visible ones.
        sci->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
        const double peerAll = double(clock.nsecsElapsed()) / 1e6;
        row("every line highlighted", oursAll, peerAll, "<=3x");
    }

    {
        // Only the side being measured is visible, so the other does not paint or take events in
        // its frames. The later cases swap the two in the same way.
        sci->hide();
        std::vector<double> oursFrames, peerFrames;
        QScrollBar *bar = ours.view->verticalScrollBar();
        bar->setValue(0);
        for (int i = 0; i < 300; ++i) {
            clock.restart();
            bar->setValue(bar->value() + bar->pageStep());
            ours.view->viewport()->repaint();
            oursFrames.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        ours.page->hide();
        sci->show();
        // Page-down in the peer moves the caret, so the caret goes back to the top for both sides
        // to scroll over the same stretch.
        sci->setCursorPosition(0, 0);
        for (int i = 0; i < 300; ++i) {
            clock.restart();
            sci->SendScintilla(QsciScintillaBase::SCI_PAGEDOWN);
            sci->viewport()->repaint();
            peerFrames.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        row("page-down, p99 frame", p99(oursFrames), p99(peerFrames), "<=1.5x");
    }

    // 24 characters, so the p99 of a typing case is its slowest key.
    const QString keys = QStringLiteral("int value = compute(42);");
    sci->hide();
    ours.page->show();
    const double oursType = typeOurs(ours.view, 50000, keys);
    ours.page->hide();
    sci->show();
    const double peerType = typePeer(sci, 50000, keys);
    row("typing at line 50,000, p99 key to frame", oursType, peerType, "<=1.0x");

    {
        PendingWrite write;
        write.absolutePath = PendingWritesStore::norm(path);
        write.path = QStringLiteral("big.cpp");
        write.beforeText = text;
        QString staged = text;
        staged.replace(QStringLiteral("compute("), QStringLiteral("computed("));
        write.stagedText = staged;
        app.pendingWrites()->stage(write);
        // Lets work queued by staging the write run now, so that it does not land in the first
        // key's time.
        QCoreApplication::processEvents();
        QList<LspDiagnostic> diagnostics;
        for (int line = 1; line <= kLines; line += 100) {
            LspDiagnostic d;
            d.severity = 1 + (line / 100) % 4;
            d.line = line;
            d.column = 1;
            d.endLine = line;
            d.endColumn = 5;
            diagnostics << d;
        }
        ours.page->setDiagnostics(diagnostics);
        sci->hide();
        ours.page->show();
        // Ten lines below the earlier typing, on a line that case left alone. Index 50010 leaves 2
        // when divided by 8, so the keys go in front of an opening brace.
        const double oursStaged = typeOurs(ours.view, 50010, keys);
        ours.page->hide();
        sci->show();
        const double peerStaged = typePeer(sci, 50010, keys);
        row("typing, pending write and diagnostics, p99", oursStaged, peerStaged, "<=1.5x");
        // Cleared once both sides are measured, so the next case runs without the pending write
        // and the diagnostics.
        app.pendingWrites()->clearAll();
        ours.page->setDiagnostics({});
    }

    sci->hide();
    ours.page->show();
    const double oursComment = openCommentOurs(ours.view);
    ours.page->hide();
    sci->show();
    const double peerComment = openCommentPeer(sci);
    row("\"/*\" typed on line 1", oursComment, peerComment, "<=2x");

    {
        sci->hide();
        // A second page on the other file, since the first one already holds edits. Opening it is
        // not reported, so both results are null.
        OursPage open = openOurs(&documents, openPath, &host, nullptr, nullptr);
        const double oursOpen = openCommentOurs(open.view);
        open.page->hide();
        // Generated again with the same argument as the file on disk, so both editors hold the
        // same text.
        QsciScintilla *peerOpen = openPeer(QString::fromUtf8(generateCpp(false)), font, &host, nullptr, nullptr);
        const double peerOpenComment = openCommentPeer(peerOpen);
        row("\"/*\" on line 1, no closing marker", oursOpen, peerOpenComment, "-");
    }
    return 0;
}
