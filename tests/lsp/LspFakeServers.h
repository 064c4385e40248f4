/*
 * Puts scripted fake language servers on the PATH under whatever names a test chooses. The
 * constructor points PATH at a temporary folder, and install() adds to it a script and a small
 * shell wrapper for one name. The wrapper logs its arguments and then becomes the Python server,
 * whose record messages() reads, while starts() reads the argument log. PATH belongs to the whole
 * process, so the change reaches everything that runs while the object lives.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// The scripted fake server behind real server names on a temporary PATH that holds nothing
// else, so the manager finds only what a test installs. Each name gets its own script and
// record; every start appends its arguments to "<name>.args".
class LspFakeServers
{
public:
    LspFakeServers()
        : m_oldPath(qgetenv("PATH"))
    {
        qputenv("PATH", m_dir.path().toUtf8());
    }
    // Two of these alive at once must end in reverse order, or the wrong PATH is left behind.
    ~LspFakeServers() { qputenv("PATH", m_oldPath); }

    QString folder() const { return m_dir.path(); }

    // Installing a name again replaces its script and wrapper but leaves the earlier argument log
    // and record in place.
    bool install(const QString &name, QJsonObject script = {})
    {
        script.insert(QStringLiteral("record"), recordPath(name));
        const QString scriptPath = m_dir.filePath(name + QStringLiteral(".json"));
        QFile json(scriptPath);
        if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        json.write(QJsonDocument(script).toJson());
        json.close();
        const QString fake = qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/fakes/fake_lsp_server.py");
        const QString wrapperPath = m_dir.filePath(name);
        QFile wrapper(wrapperPath);
        if (!wrapper.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Interpreters are named by absolute path because PATH holds nothing but this folder. The
        // exec replaces the shell, so the process the manager started is the server itself and
        // signals and pipes reach it directly. Brackets make a start without arguments visible as
        // "[]". The paths stand in single quotes and must not contain one.
        wrapper.write(QStringLiteral("#!/bin/sh\necho \"[$*]\" >> '%1.args'\nFAKE_LSP_SCRIPT='%2' exec /usr/bin/python3 '%3' \"$@\"\n")
                          .arg(m_dir.filePath(name), scriptPath, fake)
                          .toUtf8());
        wrapper.close();
        // Without the execute bit a search of PATH would not find the wrapper.
        return QFile::setPermissions(wrapperPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // One line per start, each the arguments it was given.
    QStringList starts(const QString &name) const
    {
        QFile file(m_dir.filePath(name + QStringLiteral(".args")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
                out.append(line.mid(1, line.size() - 2));
        return out;
    }

    QString recordPath(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".jsonl")); }

    QList<QJsonObject> messages(const QString &name, const QString &method = QString()) const
    {
        QList<QJsonObject> out;
        QFile file(recordPath(name));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject message = QJsonDocument::fromJson(line).object().value(QLatin1String("message")).toObject();
            // Without a method filter every non-blank line counts, and one that has no message
            // adds an empty object.
            if (method.isEmpty() || message.value(QLatin1String("method")).toString() == method)
                out.append(message);
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
