#pragma once

#include <QtGlobal>

// The largest file the editor opens for editing. fs.read hands back at most this much in
// one call, and so does a host's read route (it runs fs.read): the editor of a remote file
// asks the host for this many bytes, so the three must agree.
namespace FileReadLimits {

inline constexpr qint64 kEditorOpenBytes = 2097152;

} // namespace FileReadLimits
