/*
 * Collects lines for three consoles and diagnostics for a problems list, and shows them in tabs
 * that may be built long after the first data arrives. A line goes through queueLine() into its
 * console's pending list, and a shared timer has flush() move the pending lines into the text
 * widgets. Before ensureBuilt() the data simply waits in the members. Unread counts follow
 * separately: they grow as lines are queued out of view, and drive the tab titles and
 * unreadChanged().
 */
#include "ui/workbench/BottomPanel.h"

#include "ui/lsp/ProblemsPanel.h"
#include "ui/workbench/ChromeCount.h"
#include "ui/workbench/SymbolButton.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFlushMs = 50;

// The limit makes the document drop its oldest blocks by itself; the parent owns the console.
QPlainTextEdit *makeConsole(int maximumBlocks, QWidget *parent)
{
    auto *console = new QPlainTextEdit(parent);
    console->setObjectName(QStringLiteral("bottomConsole"));
    console->setReadOnly(true);
    console->setMaximumBlockCount(maximumBlocks);
    return console;
}

} // namespace

BottomPanel::BottomPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bottomPanel"));
    setMinimumHeight(120);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Set here rather than in ensureBuilt(), because queueLine() needs the limit and the tab
    // before any widget exists.
    m_output.maximumBlocks = 1000;
    m_output.tab = Output;
    m_logs.maximumBlocks = 2000;
    m_logs.tab = Logs;
    m_remote.maximumBlocks = 4000;
    m_remote.tab = Remote;

    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(kFlushMs);
    connect(m_flushTimer, &QTimer::timeout, this, &BottomPanel::flush);
}

void BottomPanel::setVisible(bool visible)
{
    // Built before the base shows the children, so they appear with the panel.
    if (visible)
        ensureBuilt();
    QWidget::setVisible(visible);
}

// Creates the tabs once, then hands over what was stored. The order matters: stored state goes in
// first, signals are connected after it, and titles and pending lines come last.
void BottomPanel::ensureBuilt()
{
    if (m_tabs)
        return;
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("bottomTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setExpanding(false);
    m_tabs->tabBar()->setDrawBase(false);
    m_tabs->tabBar()->setDocumentMode(true);
    layout()->addWidget(m_tabs);

    m_problems = new ProblemsPanel(m_tabs);
    for (Console *console : {&m_output, &m_logs, &m_remote})
        console->edit = makeConsole(console->maximumBlocks, m_tabs);
    // The order must match TabIndex, whose values serve as tab indexes. Titles stay empty until
    // updateTitles().
    m_tabs->addTab(m_problems, QString());
    m_tabs->addTab(m_output.edit, QString());
    m_tabs->addTab(m_logs.edit, QString());
    m_tabs->addTab(m_remote.edit, QString());

    m_closeButton = new SymbolToolButton(m_tabs);
    m_closeButton->setObjectName(QStringLiteral("bottomCloseButton"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    m_closeButton->setText(QString(QChar(0x2715)));
    m_tabs->setCornerWidget(m_closeButton, Qt::TopRightCorner);

    // The flags tell a value that was set, even to an empty one, from one never set, which leaves
    // the problems list as it was created.
    if (m_problemsStatusSet)
        m_problems->setStatusText(m_problemsStatus);
    if (m_diagnosticsSet)
        m_problems->setDiagnostics(m_diagnostics);
    m_diagnostics.clear();
    // Must precede the currentChanged connection: adding the first tab makes it current, and the
    // handler would have replaced a stored choice such as Remote with 0.
    m_tabs->setCurrentIndex(m_currentTab);
    connect(m_closeButton, &QToolButton::clicked, this, &BottomPanel::closeRequested);
    connect(m_problems, &ProblemsPanel::openDiagnosticRequested, this, &BottomPanel::openDiagnosticRequested);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        m_currentTab = tab;
        clearUnread(tab);
    });
    retranslateUi();
    flush();
    // Added to a panel already on screen: shown now rather than on the next pass.
    if (isVisible())
        m_tabs->show();
}

void BottomPanel::appendOutput(const QString &line)
{
    queueLine(m_output, line);
}

void BottomPanel::appendLog(const QString &line)
{
    queueLine(m_logs, line);
}

void BottomPanel::appendRemote(const QString &line)
{
    queueLine(m_remote, line);
}

// A tab chosen in a hidden panel does not count as viewed, so its lines still add to the unread
// count.
bool BottomPanel::isViewed(TabIndex tab) const
{
    return m_tabs && isVisible() && m_currentTab == tab;
}

// Empty lines are dropped. The unread count is not capped like the pending list: 1500 unseen
// Output lines before the tabs are built leave 1000 pending but 1500 unread.
void BottomPanel::queueLine(Console &console, const QString &line)
{
    if (line.isEmpty())
        return;
    console.pending.append(line);
    // The console keeps only its last maximumBlockCount lines, so older pending ones
    // would be dropped as soon as they were appended.
    if (console.pending.size() > console.maximumBlocks)
        console.pending.removeFirst();
    if (!isViewed(console.tab)) {
        ++console.unread;
        updateTitles();
        emit unreadChanged(unreadCount());
    }
    // A running timer is not restarted, so a steady stream of lines cannot keep putting off the
    // flush.
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

// Before the tabs are built the timer may fire with nowhere to write; the lines stay pending until
// ensureBuilt() calls this.
void BottomPanel::flush()
{
    if (!m_tabs)
        return;
    appendPending(m_output);
    appendPending(m_logs);
    appendPending(m_remote);
}

void BottomPanel::appendPending(Console &console)
{
    if (console.pending.isEmpty())
        return;
    QPlainTextEdit *edit = console.edit;
    QScrollBar *scroll = edit->verticalScrollBar();
    // Read before the text grows. An empty console has value and maximum both 0, so it counts as
    // being at the bottom and follows new lines.
    const bool atBottom = scroll->value() == scroll->maximum();
    edit->setUpdatesEnabled(false);
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // An empty document already has one block, which takes the first line: "a" and "b" make two
    // blocks, with no blank one in front.
    bool first = edit->document()->isEmpty();
    for (const QString &line : std::as_const(console.pending)) {
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.insertText(line);
    }
    cursor.endEditBlock();
    console.pending.clear();
    // Someone who has scrolled up to read is not pulled back to the end.
    if (atBottom)
        scroll->setValue(scroll->maximum());
    edit->setUpdatesEnabled(true);
}

void BottomPanel::setProblems(const QList<LspDiagnostic> &diagnostics)
{
    if (m_problems)
        m_problems->setDiagnostics(diagnostics);
    else
        m_diagnostics = diagnostics;
    m_diagnosticsSet = true;
}

void BottomPanel::setProblemsStatus(const QString &text)
{
    m_problemsStatus = text;
    m_problemsStatusSet = true;
    if (m_problems)
        m_problems->setStatusText(text);
}

// Before the tabs exist this only records the choice. Afterwards, a real change of tab also clears
// its unread count through currentChanged.
void BottomPanel::showTab(int tab)
{
    m_currentTab = tab;
    if (m_tabs)
        m_tabs->setCurrentIndex(tab);
}

void BottomPanel::showProblems()
{
    showTab(Problems);
}

// Builds first, since m_problems is null until then. It does not make the panel itself visible.
void BottomPanel::focusProblems()
{
    ensureBuilt();
    showProblems();
    m_problems->focusList();
}

void BottomPanel::showRemote()
{
    showTab(Remote);
    // Needed besides showTab(): currentChanged stays silent when Remote is already current or the
    // tabs are not built.
    clearUnread(Remote);
}

// setVisible() leaves the counts alone, so lines that arrived while the panel was hidden are
// marked read through this call.
void BottomPanel::notifyPanelShown()
{
    clearUnread(m_currentTab);
}

int BottomPanel::unreadCount() const
{
    return m_output.unread + m_logs.unread + m_remote.unread;
}

int BottomPanel::attentionCount() const
{
    return m_output.unread + m_remote.unread;
}

BottomPanel::Console *BottomPanel::consoleFor(int tab)
{
    switch (tab) {
    case Output: return &m_output;
    case Logs: return &m_logs;
    case Remote: return &m_remote;
    default: return nullptr;
    }
}

// Problems has no console and gives null. Nothing is emitted when the count is already 0.
void BottomPanel::clearUnread(int tab)
{
    Console *console = consoleFor(tab);
    if (!console || console->unread == 0)
        return;
    console->unread = 0;
    updateTitles();
    emit unreadChanged(unreadCount());
}

// Both arrays are in TabIndex order. A count text of "3" turns "Output" into "Output ·3"; an empty
// one leaves the bare name.
void BottomPanel::updateTitles()
{
    if (!m_tabs)
        return;
    const QString names[] = {tr("Problems"), tr("Output"), tr("Logs"), tr("Remote SSH")};
    const int counts[] = {0, m_output.unread, m_logs.unread, m_remote.unread};
    for (int tab = 0; tab < 4; ++tab) {
        const QString count = chromeCountText(counts[tab]);
        m_tabs->setTabText(tab, count.isEmpty() ? names[tab] : names[tab] + QStringLiteral(" ·") + count);
    }
}

void BottomPanel::retranslateUi()
{
    if (!m_tabs)
        return;
    updateTitles();
    m_closeButton->setToolTip(tr("Close Panel"));
    m_problems->retranslateUi();
}
