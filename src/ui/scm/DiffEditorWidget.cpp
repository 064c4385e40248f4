/*
 * Shows one diff read-only, with buttons that depend on its kind. setDocument puts the text into
 * the view, then has refreshChrome set the labels and buttons and refreshClipStub the hunk header
 * above the view. For the Git kinds, followSnapshot checks each new snapshot and either marks the
 * page outdated or reads the diff again. m_readSeq ties these asynchronous reads to the state they
 * were asked for, so only the latest one can change the page. The buttons just emit signals; the
 * work they stand for is done by the receiver.
 */
#include "ui/scm/DiffEditorWidget.h"

#include "git/GitService.h"
#include "git/GitSnapshot.h"
#include "settings/PrefRuntime.h"
#include "ui/scm/DiffHighlighter.h"
#include "ui/scm/GitDiffLoader.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/TouchScroll.h"
#include "workspace/TextDiff.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Above this many line breaks, colouring costs more than it helps.
constexpr int kMaxColouredNewlines = 800;

QPushButton *makeButton(QWidget *parent, const char *objectName)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Walks line by line through a view and copies only the match. For the three lines "--- a", "+++
// b" and "@@ -1 +1 @@" the starts are 0, 6 and 12, and the third line is returned. File content in
// a unified diff begins with a space, plus or minus, so a leading @@ marks a hunk header. Without
// one the result is empty.
QString firstHunkLine(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (QStringView(text).mid(start, end - start).startsWith(QLatin1String("@@")))
            return text.mid(start, end - start);
        start = end + 1;
    }
    return QString();
}

} // namespace

DiffEditorWidget::DiffEditorWidget(const ScmServices &services, QWidget *parent)
    : QWidget(parent)
    , m_git(services.gitService)
    , m_theme(services.themeManager)
    , m_workspace(services.workspaceService)
{
    setObjectName(QStringLiteral("diffEditor"));
    buildUi();
    retranslateUi();
    if (m_git)
        connect(m_git, &GitService::snapshotChanged, this, &DiffEditorWidget::followSnapshot);
}

DiffEditorWidget::~DiffEditorWidget() = default;

// Tells whether the snapshot still lists the file under the document's kind, matched by absolute
// path. A file whose changes were all staged is listed in staged only, so its Working page gets
// false while a Staged page for it gets true.
bool DiffEditorWidget::changeListed(const DiffDocument &document, const GitSnapshot &snapshot)
{
    const auto listed = [&document](const QList<GitFileEntry> &entries) {
        for (const GitFileEntry &entry : entries) {
            if (entry.absolutePath == document.absolutePath)
                return true;
        }
        return false;
    };
    switch (document.kind) {
    case DiffDocument::Working:
        return snapshot.isRepo && (listed(snapshot.unstaged) || listed(snapshot.conflicts));
    case DiffDocument::Staged:
        return snapshot.isRepo && listed(snapshot.staged);
    case DiffDocument::Untracked:
        return snapshot.isRepo && listed(snapshot.untracked);
    // Agent and Compare documents do not come from Git's lists, so no snapshot can make them
    // outdated.
    default:
        return true;
    }
}

void DiffEditorWidget::followSnapshot(const GitSnapshot &snapshot)
{
    const DiffDocument::Kind kind = m_document.kind;
    if (kind != DiffDocument::Working && kind != DiffDocument::Staged && kind != DiffDocument::Untracked)
        return;
    if (!changeListed(m_document, snapshot)) {
        // Voids a read still under way; its reply would otherwise bring back a change this
        // snapshot no longer lists.
        ++m_readSeq;
        // Further snapshots that still lack the change find the flag set and leave the labels
        // alone. The old diff text stays in view.
        if (!m_gone) {
            m_gone = true;
            refreshChrome();
        }
        return;
    }
    if (!m_git)
        return;
    // A page that said its change was gone stays so until the new text is in: its buttons
    // come back together with what they act on.
    DiffDocument request = m_document;
    request.diffText.clear();
    request.newText.clear();
    // If reads 4 and 5 are both under way, the reply to 4 finds m_readSeq at 5 and is dropped,
    // whichever arrives first.
    const quint64 seq = ++m_readSeq;
    GitDiffLoader::load(this, m_git, m_workspace, request, [this, seq](bool ok, const DiffDocument &read) {
        // Not read again (the file went, git failed): the page stays as it was.
        if (seq != m_readSeq || !ok)
            return;
        // Equal text is not set again, because setDocument moves the view to the top and the
        // reader would lose their place. setDocument also clears m_gone, so the branch below is
        // needed only when the text is the same.
        if (read.diffText != m_document.diffText) {
            setDocument(read);
            return;
        }
        if (m_gone) {
            m_gone = false;
            refreshChrome();
        }
    }, true);
}

void DiffEditorWidget::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *chrome = new QWidget(this);
    chrome->setObjectName(QStringLiteral("diffEditorChrome"));
    auto *chromeLayout = new QVBoxLayout(chrome);
    chromeLayout->setContentsMargins(12, 8, 12, 8);
    chromeLayout->setSpacing(6);

    auto *first = new QHBoxLayout;
    first->setSpacing(8);
    m_kindPill = new QLabel(chrome);
    m_kindPill->setObjectName(QStringLiteral("diffKindPill"));
    m_pathLabel = new QLabel(chrome);
    m_pathLabel->setObjectName(QStringLiteral("diffPathLabel"));
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_countsLabel = new QLabel(chrome);
    m_countsLabel->setObjectName(QStringLiteral("mutedLabel"));
    first->addWidget(m_kindPill);
    first->addWidget(m_pathLabel, 1);
    first->addWidget(m_countsLabel);
    chromeLayout->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(6);
    m_acceptButton = makeButton(chrome, "primaryButton");
    m_rejectButton = makeButton(chrome, "ghostButton");
    m_stageButton = makeButton(chrome, "ghostButton");
    m_unstageButton = makeButton(chrome, "ghostButton");
    m_discardButton = makeButton(chrome, "ghostButton");
    m_openFileButton = makeButton(chrome, "ghostButton");
    for (QPushButton *button : {m_acceptButton, m_rejectButton, m_stageButton, m_unstageButton, m_discardButton})
        second->addWidget(button);
    second->addStretch(1);
    second->addWidget(m_openFileButton);
    chromeLayout->addLayout(second);
    m_goneNotice = new QLabel(chrome);
    m_goneNotice->setObjectName(QStringLiteral("diffGoneNotice"));
    m_goneNotice->setWordWrap(true);
    m_goneNotice->hide();
    chromeLayout->addWidget(m_goneNotice);
    layout->addWidget(chrome);

    m_clipStub = new QLabel(this);
    m_clipStub->setObjectName(QStringLiteral("diffClipStub"));
    m_clipStub->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_clipStub->hide();
    layout->addWidget(m_clipStub);

    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("diffEditorView"));
    m_view->setLayoutDirection(Qt::LeftToRight);
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setFont(QFont(QStringLiteral("Cascadia Code"), 10));
    TouchScroll::install(m_view);
    layout->addWidget(m_view, 1);

    m_highlighter = new DiffHighlighter(m_view->document());
    m_highlighter->applyPalette(BrandPalette::of(m_theme), PrefRuntime::themedDiffBackground());

    // The handlers read m_document when clicked, so connections made once here serve whatever
    // document is shown then. Accept and reject carry the document's id, the other signals its
    // absolute path.
    connect(m_acceptButton, &QPushButton::clicked, this, [this] { emit acceptRequested(m_document.id); });
    connect(m_rejectButton, &QPushButton::clicked, this, [this] { emit rejectRequested(m_document.id); });
    connect(m_openFileButton, &QPushButton::clicked, this, [this] {
        if (!m_document.absolutePath.isEmpty())
            emit openFileRequested(m_document.absolutePath);
    });
    connect(m_stageButton, &QPushButton::clicked, this,
            [this] { emit stageRequested(m_document.absolutePath); });
    connect(m_unstageButton, &QPushButton::clicked, this,
            [this] { emit unstageRequested(m_document.absolutePath); });
    connect(m_discardButton, &QPushButton::clicked, this,
            [this] { emit discardRequested(m_document.absolutePath); });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &DiffEditorWidget::refreshClipStub);
}

void DiffEditorWidget::retranslateUi()
{
    m_acceptButton->setText(tr("Accept"));
    m_rejectButton->setText(tr("Reject"));
    m_openFileButton->setText(tr("Open file"));
    m_stageButton->setText(tr("Stage"));
    m_unstageButton->setText(tr("Unstage"));
    m_discardButton->setText(tr("Discard"));
    // Comes last, because for agent documents it replaces the plain Accept and Reject texts set
    // above.
    refreshChrome();
}

void DiffEditorWidget::setDocument(const DiffDocument &document)
{
    m_document = document;
    // A document is built from a listed change; the next snapshot says otherwise if need be.
    m_gone = false;
    // A read begun for the previous document must not replace this one.
    ++m_readSeq;
    // A diff that came with the document is shown as given; otherwise one is made from the old and
    // new text. The result is kept in m_document, where followSnapshot compares it with the next
    // read.
    if (m_document.diffText.trimmed().isEmpty())
        m_document.diffText = TextDiff::unified(m_document.path.isEmpty() ? m_document.title : m_document.path,
                                                m_document.oldText, m_document.newText);
    const QString &text = m_document.diffText;
    // Detached while the text goes in, so a large diff is laid out once, uncoloured.
    m_highlighter->setDocument(nullptr);
    m_view->setPlainText(text);
    m_hunkLine = firstHunkLine(text);
    // With the protection on, a diff of 800 line breaks is still coloured and one of 801 is not;
    // with it off, length does not matter.
    const bool colour = !PrefRuntime::inlineDiffPerfProtection() || text.count(QLatin1Char('\n')) <= kMaxColouredNewlines;
    // Applied for each document, so a changed theme or preference shows from the next one on, and
    // before attaching, so that rehighlight already uses it.
    m_highlighter->applyPalette(BrandPalette::of(m_theme), PrefRuntime::themedDiffBackground());
    if (colour) {
        m_highlighter->setDocument(m_view->document());
        // At once rather than on the next turn of the event loop, as attaching would.
        m_highlighter->rehighlight();
    }
    m_view->moveCursor(QTextCursor::Start);
    // Both calls depend on the steps above: refreshChrome counts added and removed lines in the
    // view's text, and refreshClipStub takes m_hunkLine.
    refreshChrome();
    refreshClipStub();
}

void DiffEditorWidget::refreshChrome()
{
    const DiffDocument &d = m_document;
    m_pathLabel->setText(d.path.isEmpty() ? d.absolutePath : d.path);
    m_pathLabel->setToolTip(d.absolutePath);
    const QString text = m_view->toPlainText();
    m_countsLabel->setText(tr("+%1  −%2").arg(TextDiff::addedLines(text)).arg(TextDiff::removedLines(text)));

    const bool pending = d.kind == DiffDocument::AgentPending;
    const bool agent = pending || d.kind == DiffDocument::AgentApplied;
    const bool gone = m_gone && !agent;
    m_acceptButton->setVisible(agent);
    m_rejectButton->setVisible(agent);
    // Untracked files can be staged or discarded like working tree changes, while a staged change
    // offers Unstage alone. A Compare document matches none of these tests and is left with Open
    // file.
    m_stageButton->setVisible(!gone && (d.kind == DiffDocument::Working || d.kind == DiffDocument::Untracked));
    m_discardButton->setVisible(!gone && (d.kind == DiffDocument::Working || d.kind == DiffDocument::Untracked));
    m_unstageButton->setVisible(!gone && d.kind == DiffDocument::Staged);
    m_goneNotice->setVisible(gone);
    if (gone) {
        if (d.kind == DiffDocument::Staged)
            m_goneNotice->setText(tr("These changes are no longer staged: they were committed or unstaged."));
        else if (d.kind == DiffDocument::Untracked)
            m_goneNotice->setText(tr("This file is no longer untracked: it was added, committed or deleted."));
        else
            m_goneNotice->setText(tr("These changes are no longer in the working tree: they were committed, "
                                     "staged or discarded."));
    }
    m_openFileButton->setEnabled(!pending && !d.absolutePath.isEmpty());
    if (agent) {
        // One pair of buttons serves both agent kinds: a pending change reads Accept (write) and
        // Reject, an applied one Keep and Revert. The signals they emit are the same for both.
        m_acceptButton->setText(pending ? tr("Accept (write)") : tr("Keep"));
        m_rejectButton->setText(pending ? tr("Reject") : tr("Revert"));
    }
    // Returns before the switch, which would name a kind the change no longer has.
    if (gone) {
        m_kindPill->setText(tr("Outdated"));
        return;
    }
    switch (d.kind) {
    case DiffDocument::AgentPending:
        m_kindPill->setText(tr("Agent"));
        break;
    case DiffDocument::AgentApplied:
        m_kindPill->setText(tr("Review"));
        break;
    case DiffDocument::Staged:
        m_kindPill->setText(tr("Staged"));
        break;
    case DiffDocument::Untracked:
        m_kindPill->setText(tr("Untracked"));
        break;
    case DiffDocument::Compare:
        m_kindPill->setText(tr("Changed since"));
        break;
    default:
        m_kindPill->setText(tr("Working"));
        break;
    }
}

void DiffEditorWidget::refreshClipStub()
{
    // This preference shows the stub at any scroll position, with a fixed text when the diff has
    // no hunk header.
    if (PrefRuntime::forceViewZones()) {
        m_clipStub->setText(m_hunkLine.isEmpty() ? tr("Agent diff overlay") : m_hunkLine);
        m_clipStub->show();
        return;
    }
    const int lineHeight = QFontMetrics(m_view->font()).height();
    const bool show = m_view->verticalScrollBar()->value() > 2 * lineHeight
                      && PrefRuntime::showViewZoneWhenClipped() && !m_hunkLine.isEmpty();
    if (show)
        m_clipStub->setText(m_hunkLine);
    m_clipStub->setVisible(show);
}
