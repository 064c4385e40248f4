/*
 * Searches the open workspace for a text or pattern and lists the hits in a tree grouped by file.
 * startSearch checks the input on the GUI thread and hands a query to a pool, where collect runs
 * the grep and works out absolute paths; the result comes back through showSearchOutcome to
 * applyHits. A shared request counter ties this together: each search that starts takes the next
 * number, which tells an older grep to stop and makes its late result be dropped. Activating a row
 * emits openFileAt with the path and line stored in the item.
 */
#include "ui/search/FindInFilesWidget.h"

#include "ui/search/FindInFilesInternal.h"

#include "core/AsyncWork.h"
#include "search/WorkspaceSearch.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Passed to the grep as its limit on results; when the outcome is marked truncated, the status
// line says that more exist.
constexpr int kSearchMaxResults = 200;

// Makes a small checkable button. Its checked state is the only store of the option, read when a
// search starts. Tab focus only means that a click on it leaves the keyboard focus in the query
// field.
QToolButton *optionButton(QWidget *parent, const QString &text)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("findOptionButton"));
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedSize(22, 22);
    return button;
}

} // namespace

// Builds the panel and wires it up. The request counter is held by a shared pointer so that a
// worker's copy stays valid after the widget is gone. Texts come last, since retranslateUi writes
// to the widgets created before it.
FindInFilesWidget::FindInFilesWidget(const SearchServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_requestCounter(std::make_shared<std::atomic<qint64>>(0))
{
    setObjectName(QStringLiteral("findInFiles"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    layout->addWidget(m_title);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(4);
    m_query = new QLineEdit(this);
    m_query->setObjectName(QStringLiteral("findQuery"));
    m_matchCase = optionButton(this, QStringLiteral("Aa"));
    m_regex = optionButton(this, QStringLiteral(".*"));
    m_replaceToggle = optionButton(this, QString(QChar(0x21C4)));
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_matchCase, 0);
    searchRow->addWidget(m_regex, 0);
    searchRow->addWidget(m_replaceToggle, 0);
    layout->addLayout(searchRow);

    m_replaceRow = new QWidget(this);
    auto *replaceLayout = new QHBoxLayout(m_replaceRow);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replaceLayout->setSpacing(4);
    m_replace = new QLineEdit(m_replaceRow);
    m_replace->setObjectName(QStringLiteral("findQuery"));
    m_replaceAll = new QPushButton(m_replaceRow);
    m_replaceAll->setObjectName(QStringLiteral("ghostButton"));
    m_replaceAll->setCursor(Qt::PointingHandCursor);
    replaceLayout->addWidget(m_replace, 1);
    replaceLayout->addWidget(m_replaceAll, 0);
    m_replaceRow->hide();
    layout->addWidget(m_replaceRow);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("mutedLabel"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("findResults"));
    m_results->setHeaderHidden(true);
    m_results->setRootIsDecorated(true);
    m_results->setUniformRowHeights(true);
    m_results->setAnimated(true);
    m_results->setIndentation(12);
    m_results->setFocusPolicy(Qt::StrongFocus);
    m_results->setColumnCount(1);
    layout->addWidget(m_results, 1);

    // Typing alone starts nothing; a search runs on Enter, with the options as they are at that
    // moment.
    connect(m_query, &QLineEdit::returnPressed, this, &FindInFilesWidget::runSearch);
    connect(m_replace, &QLineEdit::returnPressed, this, &FindInFilesWidget::runReplaceAll);
    connect(m_replaceAll, &QPushButton::clicked, this, &FindInFilesWidget::runReplaceAll);
    connect(m_replaceToggle, &QToolButton::toggled, this, &FindInFilesWidget::toggleReplacePane);
    connect(m_results, &QTreeWidget::itemActivated, this, &FindInFilesWidget::onActivated);
    connect(m_results, &QTreeWidget::itemDoubleClicked, this, &FindInFilesWidget::onActivated);

    retranslateUi();
}

FindInFilesWidget::~FindInFilesWidget() = default;

// Selects the old query as well, so that typing replaces it at once.
void FindInFilesWidget::focusQuery()
{
    m_query->setFocus(Qt::OtherFocusReason);
    m_query->selectAll();
}

// Sets every fixed text and can run again at any time after construction. The status line is
// filled only while it is empty, so a later call does not wipe out a result summary or an error.
void FindInFilesWidget::retranslateUi()
{
    m_title->setText(tr("Search"));
    m_query->setPlaceholderText(tr("Search"));
    m_replace->setPlaceholderText(tr("Replace"));
    m_replaceAll->setText(tr("Replace all"));
    m_matchCase->setToolTip(tr("Match case"));
    m_regex->setToolTip(tr("Use regular expression"));
    m_replaceToggle->setToolTip(tr("Toggle replace"));
    if (m_status->text().isEmpty())
        m_status->setText(tr("Open a folder, then search. Press Enter to run."));
}

// Focus moves to the replacement field only when the row opens; hiding the row keeps the text
// typed there.
void FindInFilesWidget::toggleReplacePane(bool on)
{
    m_replaceRow->setVisible(on);
    if (on)
        m_replace->setFocus(Qt::OtherFocusReason);
}

// Returns a number no earlier call got. fetch_add gives the old value, so with the counter
// starting at 0 the first request is 1, and the counter then equals the newest request.
qint64 FindInFilesWidget::nextRequest()
{
    return m_requestCounter->fetch_add(1) + 1;
}

// True only while no later request was issued: after request 3 is handed out, request 2 is no
// longer current.
bool FindInFilesWidget::isCurrent(qint64 request) const
{
    return m_requestCounter->load() == request;
}

// Runs on a pool thread and therefore touches no widget; all it needs comes in as arguments. The
// service pointer is used throughout, so the service must outlive the job. Without a service the
// grep's outcome is returned as it is, with no hits.
FindInFilesWidget::SearchResult FindInFilesWidget::collect(
    WorkspaceService *service, const WorkspaceGrepQuery &query,
    std::shared_ptr<std::atomic<qint64>> counter, qint64 request)
{
    SearchResult result;
    // A newer request makes this one pointless: stop rather than hold a pool thread.
    result.outcome = WorkspaceSearch(service).grep(
        query, [counter, request] { return counter->load() != request; });
    if (!service)
        return result;
    const QString root = service->root();
    result.hits.reserve(result.outcome.hits.size());
    for (const WorkspaceSearchHit &hit : std::as_const(result.outcome.hits)) {
        MatchHit match;
        match.relativePath = hit.path;
        match.line = hit.line;
        match.snippet = hit.snippet;
        // An extra folder's hit names its folder, not a path under the main root.
        if (hit.path.startsWith(QLatin1String("@extra/"))) {
            const PathResolveResult resolved = service->resolvePath(hit.path);
            if (resolved.ok)
                match.absolutePath = resolved.absolutePath;
        }
        // Hits under the main root arrive here with no absolute path yet and get it by joining the
        // root with their relative path.
        if (match.absolutePath.isEmpty())
            match.absolutePath = fileBackendJoin(root, hit.path);
        result.hits.append(match);
    }
    return result;
}

// Prefers the readable message and falls back to the code, so the text names a reason whenever the
// outcome carries either.
QString FindInFilesWidget::failureText(const WorkspaceSearchOutcome &outcome)
{
    const QString reason = outcome.error_message.isEmpty() ? outcome.error_code : outcome.error_message;
    return tr("Search failed: %1").arg(reason);
}

void FindInFilesWidget::runSearch()
{
    startSearch(QString());
}

WorkspaceService *FindInFilesWidget::openWorkspace() const
{
    WorkspaceService *service = m_services.workspaceService;
    return service && service->isOpen() ? service : nullptr;
}

// Checks the input, then starts one search in the background. keepStatus is also the mode switch:
// empty means a search by the user, with hints about bad input, while a non-empty text means a
// refresh that shows this text instead of the hints and the result count. The old results are
// cleared before the checks, so a refused search leaves an empty tree.
void FindInFilesWidget::startSearch(const QString &keepStatus)
{
    const bool refresh = !keepStatus.isEmpty();
    m_results->clear();
    WorkspaceService *service = openWorkspace();
    if (!service) {
        m_status->setText(tr("No workspace open."));
        emit openFolderRequested();
        return;
    }
    const QString text = m_query->text();
    const QString trimmed = text.trimmed();
    // After a replace the summary stays; a refresh that cannot run leaves it there.
    if (trimmed.isEmpty()) {
        if (!refresh)
            m_status->setText(tr("Enter a search pattern."));
        return;
    }
    const bool regex = m_regex->isChecked();
    const bool caseSensitive = m_matchCase->isChecked();
    // The length is measured without outer blanks, but the search uses the text as typed: " a " is
    // refused as one character, while " ab" is searched with its leading blank. A regular
    // expression may be a single character.
    if (!regex && trimmed.size() < 2) {
        if (!refresh)
            m_status->setText(tr("Enter at least 2 characters."));
        return;
    }
    if (regex) {
        // Compiled only to report a bad pattern before any work is queued, with the same case
        // option the search will use. The grep itself gets the text, not this object.
        const QRegularExpression expression(
            text, caseSensitive ? QRegularExpression::NoPatternOption
                                : QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid()) {
            if (!refresh)
                m_status->setText(tr("Invalid regex: %1").arg(expression.errorString()));
            return;
        }
    }
    m_status->setText(refresh ? keepStatus : tr("Searching…"));
    // Taken only after all checks have passed. From here on an older grep sees a different counter
    // value and is told to cancel.
    const qint64 request = nextRequest();

    WorkspaceGrepQuery query;
    query.query = text;
    query.path = QStringLiteral(".");
    query.regex = regex;
    query.case_sensitive = caseSensitive;
    query.max_results = kSearchMaxResults;
    // 512 × 1024 bytes.
    query.max_file_bytes = 524288;

    // A local copy lets the worker capture the counter itself and not this.
    std::shared_ptr<std::atomic<qint64>> counter = m_requestCounter;
    const IFileBackend *backend = service->fileBackend();
    // The pool depends on whether the backend is remote; a missing backend counts as local.
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend && backend->isRemote()), this,
        [service, query, counter, request] { return collect(service, query, counter, request); },
        [this, request, keepStatus](SearchResult result) {
            // A late result must not overwrite that of a newer search. The counter of stale
            // results goes up only for those whose grep really stopped early, not for those that
            // ran to the end before being dropped.
            if (!isCurrent(request)) {
                if (result.outcome.cancelled)
                    ++m_cancelledStale;
                return;
            }
            showSearchOutcome(result, keepStatus);
        });
}

// The order matters: applyHits first writes the count line, which is then either replaced by
// keepStatus or extended with the notes on truncated results and skipped files.
void FindInFilesWidget::showSearchOutcome(const SearchResult &result, const QString &keepStatus)
{
    if (!result.outcome.ok) {
        // Not "0 results": a dead tunnel or a closed workspace must read as what it is.
        m_results->clear();
        m_status->setText(failureText(result.outcome));
        return;
    }
    applyHits(result.hits);
    if (!keepStatus.isEmpty())
        m_status->setText(keepStatus);
    else if (result.outcome.truncated)
        m_status->setText(m_status->text() + tr(" (more results not shown)"));
    // Skipping large files is the search's rule; leaving them out unsaid is not.
    if (keepStatus.isEmpty() && result.outcome.files_skipped_large > 0) {
        // A limit of 524288 bytes reads as 512 KB. Below 1024 bytes the division would give 0, so
        // at least 1 is shown.
        const qint64 kilobytes = std::max<qint64>(1, result.outcome.skipped_over_bytes / 1024);
        m_status->setText(m_status->text() + tr(" · ")
                          + tr("%n file(s) over %1 KB not searched", nullptr, result.outcome.files_skipped_large)
                                .arg(kilobytes));
    }
}

// Rebuilds the tree with one top item per absolute path, in the order of each file's first hit.
// Hits of one file need not be adjacent: a, b, a gives two file items, the first with two rows,
// and a status of 3 results in 2 files.
void FindInFilesWidget::applyHits(const QList<MatchHit> &hits)
{
    m_results->clear();
    QHash<QString, QTreeWidgetItem *> files;
    int fileCount = 0;
    for (const MatchHit &hit : hits) {
        QTreeWidgetItem *file = files.value(hit.absolutePath);
        if (!file) {
            file = new QTreeWidgetItem(m_results);
            // Shown as the window shows names; the path itself keeps the name's bytes.
            file->setText(0, FileNameBytes::shownPath(hit.relativePath));
            file->setData(0, Qt::UserRole, hit.absolutePath);
            file->setData(0, Qt::UserRole + 1, 1);
            file->setExpanded(true);
            files.insert(hit.absolutePath, file);
            ++fileCount;
        }
        auto *row = new QTreeWidgetItem(file);
        // A line of a file reads left to right also in a right-to-left view: isolated, its
        // brackets and punctuation stay where the file has them.
        row->setText(0, QChar(0x2066) + tr("%1: %2").arg(QString::number(hit.line), hit.snippet) + QChar(0x2069));
        row->setData(0, Qt::UserRole, hit.absolutePath);
        row->setData(0, Qt::UserRole + 1, hit.line);
        row->setToolTip(0, hit.snippet);
    }
    // Results and files each need their own plural form, and one tr call handles a single %n, so
    // the file part is translated separately and inserted.
    m_status->setText(tr("%n result(s) in %1", nullptr, int(hits.size())).arg(tr("%n file(s)", nullptr, fileCount)));
}

// Works from the tree's current item, not from the signal's arguments. An item without a path is
// ignored, and a line of 0 or less, which is also what missing data reads as, becomes 1.
void FindInFilesWidget::onActivated()
{
    QTreeWidgetItem *item = m_results->currentItem();
    if (!item)
        return;
    const int line = item->data(0, Qt::UserRole + 1).toInt();
    const QString path = item->data(0, Qt::UserRole).toString();
    if (!path.isEmpty())
        emit openFileAt(path, line <= 0 ? 1 : line);
}
