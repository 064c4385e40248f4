#pragma once

#include <QString>
#include <QStringList>

// What a window process was asked to do at start: be a secondary window, open a folder,
// show the host connection, or handle an app link.
struct WindowLaunch
{
    bool newWindow = false;
    bool connectHost = false;
    QString openFolder;
    QString connectHostTarget;
    QString openUrl;

    // `arguments` is the raw argument list, program path first (it may be left out when
    // the list starts with an option or an app link). Never fails.
    static WindowLaunch parse(const QStringList &arguments);
    // The app link to hand to a running window, trimmed; empty when there is none.
    static QString extractOpenUrl(const QStringList &arguments);
    // Starts this executable as a further, secondary window with `launch`'s options.
    static bool startDetached(const WindowLaunch &launch, QString *error = nullptr);

    // Every option a window process reads, with its dashes.
    static QStringList optionNames();

    QStringList toArgs() const;
    bool skipRestoreLastWorkspace() const;
    bool skipLocalApi() const;
};
