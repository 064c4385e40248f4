#pragma once

// Shared by the tests of saves in quick succession: a host that answers each request late
// (and reports its own writes, as a host's change feed does), and rounds of type, save,
// type, save run over a document or a page while every moment the document turns clean is
// checked against the disk.

#include "EditorTestKit.h"

#include "fakes/FakeFileBackend.h"
#include "support/TestSupport.h"
#include "ui/documents/EditorDocument.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>

namespace SaveRoundKit {

// A remote folder on a scripted host holding one file, opened as the workspace (which owns
// the backend until it closes). Its writes succeed.
struct FakeHost
{
    // The pages of the test take their documents from it.
    EditorTestKit::Documents documents;
    FakeFileBackend *backend = nullptr;
    QString folder;
    QString file;

    bool open(const QString &folderPath, const QString &name, const QByteArray &content)
    {
        folder = folderPath;
        file = folder + QLatin1Char('/') + name;
        backend = new FakeFileBackend;
        backend->setRemote(true);
        backend->setWritable(true);
        backend->addEntry(folder, true);
        backend->addFile(file, content);
        return EditorTestKit::workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder), backend).ok;
    }
    QByteArray onDisk() const { return backend->content(file); }
};

// A host that answers every stat, read and write after 100 ms and reports its own writes,
// as a host's change feed does; a folder of its own per call.
inline bool openSlowHost(FakeHost *host, const QString &name, const QByteArray &content)
{
    static int opened = 0;
    const QString folder
        = QStringLiteral("/home/dev/%1-%2-%3").arg(name).arg(QCoreApplication::applicationPid()).arg(++opened);
    if (!host->open(folder, QStringLiteral("notes.txt"), content))
        return false;
    host->backend->setAnnounceWrites(true);
    host->backend->setAnswerDelay(100);
    return true;
}

// The file the rounds run on: on this machine's disk (a temporary folder opened as the
// workspace) or on a slow host, whose folder closes with this object.
struct RoundFile
{
    bool onHost = false;
    std::unique_ptr<EditorTestKit::Workspace> local;
    FakeHost host;
    QString path;

    bool open(bool remote, const QString &name, const QByteArray &content)
    {
        onHost = remote;
        if (remote) {
            if (!openSlowHost(&host, name, content))
                return false;
            path = host.file;
            return true;
        }
        local = std::make_unique<EditorTestKit::Workspace>();
        path = local->write(QStringLiteral("notes.txt"), content);
        return !path.isEmpty();
    }
    QByteArray onDisk() const { return onHost ? host.onDisk() : EditorTestKit::readFile(path); }
    ~RoundFile()
    {
        if (!onHost)
            return;
        EditorTestKit::waitSettled();
        EditorTestKit::workspace()->close();
    }
};

// What a round does to the file's editor: type a line, ask for a save.
struct Road
{
    EditorDocument *document = nullptr;
    std::function<void(const QString &line)> type;
    std::function<void()> save;
    std::function<QByteArray()> onDisk;
};

// `rounds` rounds of: type, save, `gapMs`, type, save, `gapMs`. Without a gap each round
// waits for its saves to end. Whenever the document turns clean, the disk must hold its
// text; its own writes are never news of the disk (no changed-on-disk notice, no reload).
// At the end, once the saves are done, the document is clean and the disk holds its text.
// Returns what went wrong; `faults` may gather more from the caller's save.
inline QStringList runRounds(const Road &road, int gapMs, int rounds, const std::shared_ptr<QStringList> &faults)
{
    EditorDocument *document = road.document;
    QObject watch;
    QObject::connect(document, &EditorDocument::dirtyChanged, &watch, [faults, road](bool dirty) {
        if (!dirty && road.onDisk() != road.document->encodedText())
            *faults << QStringLiteral("clean while the disk holds other text: %1")
                           .arg(QString::fromUtf8(road.onDisk().right(24)));
    });
    QObject::connect(document, &EditorDocument::changedOnDisk, &watch, [faults](DiskChange change) {
        *faults << QStringLiteral("own write told as a change on disk (%1)").arg(int(change));
    });
    QObject::connect(document, &EditorDocument::loadStarted, &watch,
                     [faults] { *faults << QStringLiteral("own write reloaded"); });
    const auto settled = [document] {
        return TestSupport::waitFor([document] { return !document->isSaving(); }, 60000);
    };
    for (int round = 0; round < rounds && faults->isEmpty(); ++round) {
        road.type(QStringLiteral("first %1").arg(round));
        road.save();
        if (gapMs > 0)
            QTest::qWait(gapMs);
        road.type(QStringLiteral("second %1").arg(round));
        road.save();
        if (gapMs > 0) {
            QTest::qWait(gapMs);
            continue;
        }
        if (!settled()) {
            *faults << QStringLiteral("round %1: the saves did not end").arg(round);
            break;
        }
        if (document->isDirty() || road.onDisk() != document->encodedText())
            *faults << QStringLiteral("round %1: not saved as typed").arg(round);
    }
    if (!settled())
        *faults << QStringLiteral("the last saves did not end");
    else if (document->isDirty())
        *faults << QStringLiteral("still unsaved after the last save");
    else if (road.onDisk() != document->encodedText())
        *faults << QStringLiteral("the disk holds other text after the last save");
    return *faults;
}

} // namespace SaveRoundKit
