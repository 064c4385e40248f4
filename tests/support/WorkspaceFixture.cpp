/*
 * Builds a throw-away workspace on disk and opens it through WorkspaceService. The constructor
 * makes the folders, opens the primary root and then adds the extra folder, returning at the first
 * failure, so a test should check isValid before using the rest. The path helpers map relative
 * names below one of three roots. Reading and writing through the fixture goes straight to the
 * disk, not through the workspace or its file backend.
 */
#include "support/WorkspaceFixture.h"

#include "support/FailingFileBackend.h"

#include "core/EventBus.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

WorkspaceFixture::WorkspaceFixture(bool withExtraFolder)
    : m_bus(std::make_unique<EventBus>())
    , m_pending(std::make_unique<PendingWritesStore>())
    , m_workspace(std::make_unique<WorkspaceService>(m_bus.get()))
{
    if (!m_dir.isValid())
        return;
    // The system's temporary directory may lie behind a symbolic link; resolving it here keeps the
    // paths built from m_base comparable with resolved ones.
    m_base = QDir(m_dir.path()).canonicalPath();
    QDir base(m_base);
    if (!base.mkpath(QStringLiteral("ws")) || !base.mkpath(QStringLiteral("outside")))
        return;
    if (withExtraFolder && !base.mkpath(QStringLiteral("extra")))
        return;
    const WorkspaceOpenResult opened = m_workspace->open(root());
    if (!opened.ok)
        return;
    if (withExtraFolder && !m_workspace->addExtraFolder(extraRoot()))
        return;
    m_valid = true;
}

// Members go in reverse order of declaration: the workspace before the bus it points to, and the
// temporary folder last.
WorkspaceFixture::~WorkspaceFixture() = default;

WorkspaceWatch &WorkspaceFixture::watch() const
{
    return *m_workspace->workspaceWatch();
}

QString WorkspaceFixture::root() const
{
    return m_base + QStringLiteral("/ws");
}

QString WorkspaceFixture::extraRoot() const
{
    return m_base + QStringLiteral("/extra");
}

QString WorkspaceFixture::outsideRoot() const
{
    return m_base + QStringLiteral("/outside");
}

QString WorkspaceFixture::path(const QString &relative) const
{
    // cleanPath folds dots, so "../outside/a.txt" names a file in the outside folder; a leading
    // slash still stays below the root.
    return QDir::cleanPath(root() + QLatin1Char('/') + relative);
}

QString WorkspaceFixture::extraPath(const QString &relative) const
{
    return QDir::cleanPath(extraRoot() + QLatin1Char('/') + relative);
}

QString WorkspaceFixture::outsidePath(const QString &relative) const
{
    return QDir::cleanPath(outsideRoot() + QLatin1Char('/') + relative);
}

QString WorkspaceFixture::write(const QString &relative, const QByteArray &content) const
{
    const QString absolute = path(relative);
    // This is the static member, which returns a bool and hides the namespace's writeFile that
    // returns a path.
    return writeFile(absolute, content) ? absolute : QString();
}

QByteArray WorkspaceFixture::read(const QString &relative) const
{
    return readFile(path(relative));
}

bool WorkspaceFixture::exists(const QString &relative) const
{
    return QFileInfo::exists(path(relative));
}

bool WorkspaceFixture::mkdir(const QString &relative) const
{
    return QDir().mkpath(path(relative));
}

bool WorkspaceFixture::writeFile(const QString &absolutePath, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(absolutePath).absolutePath());
    QFile file(absolutePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray WorkspaceFixture::readFile(const QString &absolutePath)
{
    QFile file(absolutePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

FailingFileBackend *WorkspaceFixture::installFailingBackend()
{
    auto *backend = new FailingFileBackend(); // owned by the workspace once installed
    m_workspace->setFileBackend(backend);
    m_workspace->syncFileBackendExtraRoots();
    backend->reset();
    return backend;
}

} // namespace TestSupport
