#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

// Opens a link in the desktop's browser through xdg-open and says when that failed: the
// opener is missing, could not start, or reported that it found no way to open the link
// (as on a machine with no browser). An opener still running after a while counts as
// success. Without a desktop (offscreen) only a URL handler the program set can take the
// link. GUI thread; the callback runs there, at most once, and not after `context` is gone.
class BrowserLauncher
{
public:
    BrowserLauncher() = delete;

    static void open(const QUrl &url, QObject *context, std::function<void()> onFailure);
};
