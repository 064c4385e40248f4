// Workspace URIs and paths: the canonical URI of an absolute path parses back to the
// same handle.
#include "FuzzInput.h"
#include "workspace/WorkspaceHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> in = FuzzInput(data, size).texts(2);
    const WorkspaceHandle handle = WorkspaceHandle::parse(in.at(0));
    // Checked for absolute paths only: a relative one gains a leading "/" in its URI,
    // and a path that begins or ends in white space loses it, since the decoded path
    // is trimmed again.
    if (handle.isValid() && handle.path.startsWith(u'/') && handle.path == handle.path.trimmed()) {
        const WorkspaceHandle again = WorkspaceHandle::parse(handle.uri());
        FUZZ_CHECK(again == handle);
        handle.folderName();
        handle.displayPath();
    }
    WorkspaceHandle resolved;
    QString code;
    QString message;
    WorkspaceHandle::resolveOpenInput(in.at(0), in.at(1), &resolved, &code, &message);
    WorkspaceHandle::migrateRecentList(in.at(1).split(u'\n'));
    return 0;
}
