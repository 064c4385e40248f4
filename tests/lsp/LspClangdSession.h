/*
 * A test helper that starts an LspManager on a temporary workspace and drives the installed clangd
 * through it. Call start() first, since it creates the manager that open() uses; both wait in the
 * event loop for up to 20 seconds and return false when that runs out.
 */
#pragma once

#include "lsp/LspManager.h"
#include "support/WorkspaceFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

// The real clangd over a fixture workspace with a compilation database.
struct LspClangdSession
{
    // Declared before the manager so that it is destroyed after it: the manager is built on this
    // fixture's workspace.
    TestSupport::WorkspaceFixture fx;
    std::unique_ptr<LspManager> manager;

    bool start(const QStringList &sources)
    {
        // False here can simply mean that clangd is not installed, which a caller may treat as a
        // reason to skip.
        if (LspManager::findProgram(QStringLiteral("clangd")).isEmpty())
            return false;
        QJsonArray commands;
        for (const QString &source : sources)
            commands.append(QJsonObject{{"directory", fx.root()},
                                        {"file", fx.path(source)},
                                        {"arguments", QJsonArray{"c++", "-std=c++17", "-c", fx.path(source)}}});
        fx.write(QStringLiteral("compile_commands.json"), QJsonDocument(commands).toJson());
        manager = std::make_unique<LspManager>(fx.workspace());
        manager->setRestartOnWorkspaceChange(false);
        manager->restartForWorkspace();
        // Readiness is asked for a.cpp, whatever sources were passed.
        return QTest::qWaitFor([this] { return manager->hasReadyClientForPath(QStringLiteral("a.cpp")); }, 20000);
    }

    // Opens a file with its content on disk and waits until clangd published for it.
    bool open(const QString &relative)
    {
        const QString path = fx.path(relative);
        manager->documentOpened(path, QString::fromUtf8(fx.read(relative)));
        return QTest::qWaitFor([&] { return manager->diagnosticPaths().contains(path); }, 20000);
    }
};
