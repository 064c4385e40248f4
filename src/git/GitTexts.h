/*
 * Defines the fixed messages as inline constants, so that the source files including this header
 * share one QString object for each text.
 */
#pragma once

#include <QString>

// The texts the source control service reports and logs, in one place.
namespace GitTexts {
inline const QString noWorkspace = QStringLiteral("No workspace open.");
inline const QString notOnPath = QStringLiteral("git is not on PATH.");
inline const QString timedOut = QStringLiteral("git timed out.");
inline const QString stopped = QStringLiteral("git was stopped.");
inline const QString failedToStart = QStringLiteral("git failed to start.");
inline const QString commandFailed = QStringLiteral("git command failed.");
inline const QString disconnected = QStringLiteral("Disconnected from host.");
inline const QString hostFailed = QStringLiteral("Host git request failed.");
inline const QString rejected = QStringLiteral("Rejected git arguments.");
inline const QString workspaceChanged =
    QStringLiteral("The workspace changed before this git command could run.");
// A pattern for QString::arg: with "done" it gives "git: done".
inline const QString infoLine = QStringLiteral("git: %1");
// Also a pattern: with "status" it gives "> git status". The placeholder must stay, or the
// argument would be lost.
inline const QString commandLine = QStringLiteral("> git %1");
} // namespace GitTexts
