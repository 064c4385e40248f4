#pragma once

#include "ui/scm/DiffDocument.h"

#include <functional>

class GitService;
class QObject;
class WorkspaceService;

// Reads the text of a git diff document as git sees the file now: git's diff for the
// working and staged kinds, the file's own first bytes for an untracked one. The view uses it
// to open a diff, the diff page to follow the file afterwards. GUI thread; `done` runs there
// once, and not at all when `context` is gone first. `ok` false: git or the file could not be
// read, and the document holds the text that says so.
namespace GitDiffLoader {

// `background`: nobody asked for this read (see GitService::requestDiff). `workspace` is the
// open folder, whose backend reads an untracked file (it may be on a remote host).
void load(QObject *context, GitService *git, WorkspaceService *workspace, DiffDocument document,
          std::function<void(bool ok, const DiffDocument &document)> done, bool background = false);

} // namespace GitDiffLoader
