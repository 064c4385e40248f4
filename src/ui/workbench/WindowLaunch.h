#pragma once

#include <QString>
#include <QStringList>

// What a window process was asked to do at start: be a secondary window, open a folder
// (and a file in it), show the host connection, or handle an app link.
struct WindowLaunch
{
    bool newWindow = false;
    bool connectHost = false;
    QString openFolder;
    QString connectHostTarget;
    QString openUrl;
    // A file handed over as a path or file: URL; `openFolder` is then the folder it is in.
    QString openFile;

    // `arguments` is the raw argument list, program path first (it may be left out when
    // the list starts with an option or an app link). A plain argument, or every one after
    // "--", is a path (relative ones to the working folder): a folder opens as the
    // workspace, a file opens in its folder. Never fails; what is wrong with the arguments
    // is for `firstProblem`.
    static WindowLaunch parse(const QStringList &arguments);
    // The first argument a window does not take (an unknown option, or an option without
    // its value), as an English sentence; empty when every argument is taken. `arguments`
    // is the list without the program path and the toolkit's own options.
    static QString firstProblem(const QStringList &arguments);
    // The app link to hand to a running window, trimmed; empty when there is none.
    static QString extractOpenUrl(const QStringList &arguments);
    // The local folder or file this start asks for, as a file: URL for a window that already
    // runs; empty when there is none or the start asks for more (a new window, a host, a link,
    // a remote folder).
    QString handOverUrl() const;
    // Starts this executable as a further, secondary window with `launch`'s options.
    static bool startDetached(const WindowLaunch &launch, QString *error = nullptr);

    // An option the toolkit takes for itself (-platform, -style=…, …).
    static bool isToolkitOption(const QString &argument);

    // Every option a window process reads, with its dashes.
    static QStringList optionNames();

    QStringList toArgs() const;
    bool skipRestoreLastWorkspace() const;
    bool skipLocalApi() const;
};
