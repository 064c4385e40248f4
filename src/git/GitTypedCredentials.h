#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QLocalServer;
class QLocalSocket;

// What the user typed into the credential dialog for one git run, handed to that run's
// askpass child and nothing else. It stays in this process's memory: the child asks over a
// local socket in the user's private run-time folder, whose name (and any other trace of
// it) is in no environment. The socket answers by identity alone: a process of this user
// that runs the askpass program itself (by device and inode) and that the run's own git
// started (by process id, through git's own programs only), once per prompt, and only
// git's own prompt for the remote the values were typed for. Names of programs count for
// nothing. GUI thread (the owner's); the askpass side (ask) runs in the askpass child.
class GitTypedCredentials : public QObject
{
    Q_OBJECT
public:
    // A file as the system knows it, whatever its name.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool valid() const { return inode != 0; }
        bool operator==(const FileIdentity &other) const
        {
            return valid() && device == other.device && inode == other.inode;
        }
    };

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
    // The git process of the run, once started: only what it started is answered.
    void setGitProcess(qint64 pid);
    // The program the run names as git's askpass (this program unless told otherwise).
    void setAskpassProgram(const QString &path);
    QString socketPath() const;

    // What answers `prompt` from the typed values: the user name for git's
    // "Username for '<url>': ", the password for "Password for '<url>': ", and only when the
    // URL names the typed remote (scheme, host and port). Empty otherwise.
    static QString answerFor(const Typed &typed, const QString &prompt);
    // The file at `path` (links followed); of a process, the program it runs (also when that
    // file was removed since). Not valid when there is none.
    static FileIdentity identityOf(const QString &path);
    static FileIdentity programOf(qint64 pid);
    // Whether `peer` runs `askpass` and was started by the git process `gitPid` through git's
    // own programs only: every process between the two runs the run's git program or a file
    // of git's exec path `gitExecPath` (git runs its remote helpers through a git of its
    // own, and they run the askpass).
    static bool isRunsAskpass(qint64 peer, qint64 gitPid, const FileIdentity &askpass, const QString &gitExecPath);

    // The askpass side: asks the runs of the processes above this one; empty when none of
    // them answers. Blocking, bounded by a few seconds.
    static QString ask(const QString &prompt);

    // What killed runs left in the private run-time folder (sockets of processes that are
    // gone), and the credential folders older versions kept in the temporary folder. Any
    // thread; at start.
    static void removeLeftovers();

private:
    void onNewConnection();
    // Answers the connections that waited for git's exec path (or closes them).
    void judgeWaiting();
    void judge(QLocalSocket *socket);
    void answer(QLocalSocket *socket);

    Typed m_typed;
    qint64 m_gitPid = 0;
    FileIdentity m_askpass;
    QLocalServer *m_server = nullptr;
    QString m_path;
    QHash<QLocalSocket *, QByteArray> m_prompts; // open connections and what they sent
    QSet<QString> m_answered;                    // prompts already answered once
    // Where git keeps its own programs, asked of git when listening begins; connections made
    // before it answered wait for it.
    QString m_execPath;
    bool m_execPathKnown = false;
    QList<QLocalSocket *> m_waiting;
};
