#pragma once

// Helpers shared by the conversation store tests.

#include "sessions/ConversationStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace ConversationTestKit {

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QStringList ids(const ConversationStore &store)
{
    QStringList out;
    for (const ConversationRecord &r : store.conversations())
        out.append(r.id);
    return out;
}

// Loads `uri` the way the session service does: begin, load on the side, adopt.
inline void openWorkspace(ConversationStore &store, const QString &uri)
{
    store.beginAsyncSwitch(uri);
    ConversationStore loaded;
    ConversationStore::loadWorkspaceInto(&loaded, uri);
    store.adoptLoadedStore(loaded);
}

// Runs `test` with the data folder in a folder of this run, whoever starts it: the tests
// empty it between cases.
template<typename Test>
int run(int argc, char **argv)
{
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace ConversationTestKit
