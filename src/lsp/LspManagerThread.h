#pragma once

#include <QMetaObject>
#include <QThread>

// Inside an LspManager member: re-posts the whole call to the manager's thread when made
// elsewhere, with copies of its arguments. Dropped unrun if the manager goes first.
#define LSP_ON_MANAGER_THREAD(...)                                                                                     \
    if (QThread::currentThread() != thread()) {                                                                        \
        QMetaObject::invokeMethod(this, [=, this] { __VA_ARGS__; }, Qt::QueuedConnection);                           \
        return;                                                                                                        \
    }
