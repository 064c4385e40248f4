#pragma once

// Shared by the Search panel tests: the application's workspace on a temporary folder, the
// panel's parts, a way to hold every pool thread, and the bus's file-written events.

#include "core/HostRequestPool.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/search/FindInFilesWidget.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

struct FindInFilesTestAccess
{
    static QLabel *status(FindInFilesWidget &w) { return w.m_status; }
    static QLineEdit *query(FindInFilesWidget &w) { return w.m_query; }
    static QLineEdit *replace(FindInFilesWidget &w) { return w.m_replace; }
    static QToolButton *matchCase(FindInFilesWidget &w) { return w.m_matchCase; }
    static QToolButton *regex(FindInFilesWidget &w) { return w.m_regex; }
    static QToolButton *replaceToggle(FindInFilesWidget &w) { return w.m_replaceToggle; }
    static QPushButton *replaceAll(FindInFilesWidget &w) { return w.m_replaceAll; }
    static QWidget *replaceRow(FindInFilesWidget &w) { return w.m_replaceRow; }
    static QTreeWidget *results(FindInFilesWidget &w) { return w.m_results; }
    static int cancelledStale(FindInFilesWidget &w) { return w.m_cancelledStale; }
    static void applyHits(FindInFilesWidget &w, const QList<FindInFilesWidget::MatchHit> &hits)
    {
        w.applyHits(hits);
    }
};

namespace SearchTestKit {

using Access = FindInFilesTestAccess;

inline WorkspaceService *workspace()
{
    return UiTestKit::app()->workspaceService();
}

// The Search view's services as the window hands them out, with the test's own open
// documents (none: no file is open in an editor).
inline SearchServices services(DocumentManager *documents = nullptr)
{
    return SearchServices::from(UiTestKit::app()->windowServices(), documents);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A temporary folder; open() makes it the application's workspace until the object dies.
class Folder
{
public:
    Folder() { m_root = QDir(m_dir.path()).canonicalPath(); }
    ~Folder()
    {
        QThreadPool::globalInstance()->waitForDone(10000);
        HostRequestPool::pool()->waitForDone(10000);
        if (workspace()->root() == m_root)
            workspace()->close();
    }
    bool open()
    {
        // Nothing else walks or writes the folder while a test looks at it.
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
        return workspace()->open(m_root).ok;
    }
    QString root() const { return m_root; }
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        return writeFile(path(name), bytes) ? path(name) : QString();
    }
    QByteArray read(const QString &name) const { return readFile(path(name)); }

private:
    QTemporaryDir m_dir;
    QString m_root;
};

// Occupies every thread of the global pool until released, so a job started meanwhile
// waits in the queue.
class PoolHold
{
public:
    PoolHold()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            pool->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
        m_ok = m_started.tryAcquire(m_count, 10000);
    }
    ~PoolHold() { release(); }
    bool ok() const { return m_ok; }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.release(m_count);
        }
    }

private:
    QSemaphore m_started;
    QSemaphore m_release;
    int m_count = 0;
    bool m_ok = false;
    bool m_released = false;
};

// The payloads of "workspace.file_written" with their task ids, as the bus hands them out.
class FileWrittenEvents : public QObject
{
public:
    FileWrittenEvents()
    {
        connect(UiTestKit::app()->eventBus(), &EventBus::eventPublished, this,
                [this](const BusEvent &event) {
                    if (event.type == QLatin1String(EventTypes::WorkspaceFileWritten)) {
                        payloads.append(event.payload);
                        taskIds.append(event.taskId);
                    }
                });
    }
    QList<QJsonObject> payloads;
    QStringList taskIds;
};

inline QString status(FindInFilesWidget &w)
{
    return Access::status(w)->text();
}

// Sets the toggles and the query, then presses Enter in the query field.
inline void search(FindInFilesWidget &w, const QString &text, bool regex = false,
                   bool matchCase = false)
{
    Access::regex(w)->setChecked(regex);
    Access::matchCase(w)->setChecked(matchCase);
    Access::query(w)->setText(text);
    QTest::keyClick(Access::query(w), Qt::Key_Return);
}

inline bool isResultsText(const QString &text)
{
    return text.contains(QLatin1String(" results in ")) && text.endsWith(QLatin1String(" files"));
}

// Waits for a finished search and returns its status text.
inline QString waitForResults(FindInFilesWidget &w)
{
    TestSupport::waitFor([&w] {
        const QString text = status(w);
        return text != QStringLiteral("Searching…") && text != QStringLiteral("Preparing replace…")
               && text != QStringLiteral("Replacing…");
    }, 15000);
    return status(w);
}

// "path:line" of every hit row of the tree.
inline QSet<QString> treeHits(FindInFilesWidget &w, const QString &root)
{
    QSet<QString> hits;
    QTreeWidget *tree = Access::results(w);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *file = tree->topLevelItem(i);
        for (int j = 0; j < file->childCount(); ++j) {
            QTreeWidgetItem *hit = file->child(j);
            hits.insert(QDir(root).relativeFilePath(hit->data(0, Qt::UserRole).toString())
                        + QLatin1Char(':') + hit->data(0, Qt::UserRole + 1).toString());
        }
    }
    return hits;
}

// The same as grep -rn sees it: "path:line" of every matching line, fixed string.
inline QSet<QString> grepHits(const QString &root, const QString &text, bool ignoreCase)
{
    QStringList args{QStringLiteral("-rnF")};
    if (ignoreCase)
        args << QStringLiteral("-i");
    args << QStringLiteral("--") << text << QStringLiteral(".");
    const TestSupport::ProcessResult run =
        TestSupport::runProcess(QStringLiteral("grep"), args, QByteArray(), 30000, root);
    QSet<QString> hits;
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        QString path = QString::fromUtf8(parts[0]);
        if (path.startsWith(QLatin1String("./")))
            path = path.mid(2);
        hits.insert(path + QLatin1Char(':') + QString::fromUtf8(parts[1]));
    }
    return hits;
}

} // namespace SearchTestKit
