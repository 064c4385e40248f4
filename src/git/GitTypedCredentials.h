#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// What the user typed into the credential dialog for one git run, handed to that run's
// askpass child and nothing else. It stays in this process's memory: the child asks over a
// local socket in the user's private run-time folder, whose name (and any other trace of
// it) is in no environment; the socket answers only an askpass child of a git remote helper
// of that run, and only git's own prompt for the remote the values were typed for.
// GUI thread (the owner's); the askpass side (ask) runs in the askpass child.
class GitTypedCredentials : public QObject
{
    Q_OBJECT
public:
    struct Typed
    {
        QString username;
        QString password;
        QString protocol;
        QString host;
        int port = -1;
    };

    explicit GitTypedCredentials(const Typed &typed, QObject *parent = nullptr);
    // Wipes the values and removes the socket.
    ~GitTypedCredentials() override;

    // Listens for the run's askpass child; before git starts. False when no private folder
    // or socket can be had (the child then asks the user again).
    bool listen();
    // The git process of the run, once started: only its helpers' children are answered.
    void setGitProcess(qint64 pid);
    QString socketPath() const;

    // What answers `prompt` from the typed values: the user name for git's
    // "Username for '<url>': ", the password for "Password for '<url>': ", and only when the
    // URL names the typed remote (scheme, host and port). Empty otherwise.
    static QString answerFor(const Typed &typed, const QString &prompt);
    // Whether `peer` is the askpass child of a git remote helper of the git process `gitPid`:
    // its parent is a remote helper, and between that helper and `gitPid` stand only git
    // processes (git runs its helpers through a child of its own).
    static bool isHelpersChild(qint64 peer, qint64 gitPid);

    // The askpass side: asks the runs of the processes above this one; empty when none of
    // them answers. Blocking, bounded by a few seconds.
    static QString ask(const QString &prompt);

    // What killed runs left in the private run-time folder (sockets of processes that are
    // gone), and the credential folders older versions kept in the temporary folder. Any
    // thread; at start.
    static void removeLeftovers();

private:
    void onNewConnection();
    void answer(QLocalSocket *socket);

    Typed m_typed;
    qint64 m_gitPid = 0;
    QLocalServer *m_server = nullptr;
    QString m_path;
    QHash<QLocalSocket *, QByteArray> m_prompts; // open connections and what they sent
};
