#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace TestSupport {

TempWorkspace::TempWorkspace() = default;

QString TempWorkspace::path(const QString &relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

QString TempWorkspace::write(const QString &relative, const QByteArray &content)
{
    return writeFile(path(relative), content);
}

QString writeFile(const QString &absolutePath, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(absolutePath).absolutePath());
    QFile f(absolutePath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return QString();
    return absolutePath;
}

QByteArray TempWorkspace::read(const QString &relative) const
{
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TempWorkspace::mkdir(const QString &relative)
{
    return QDir().mkpath(path(relative));
}

bool TempWorkspace::symlink(const QString &relative, const QString &target)
{
    const QString abs = path(relative);
    QDir().mkpath(QFileInfo(abs).absolutePath());
    return QFile::link(target, abs);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(1);
    }
    return true;
}

bool waitForSignals(QSignalSpy &spy, int count, int timeoutMs)
{
    return waitFor([&] { return spy.count() >= count; }, timeoutMs);
}

ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QByteArray &stdinData, int timeoutMs, const QString &workingDir,
                         const QMap<QString, QString> &extraEnv)
{
    ProcessResult r;
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return r;
    r.started = true;
    if (!stdinData.isEmpty())
        p.write(stdinData);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(2000);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

quint16 startPortPrinter(QProcess *process, const QString &program, const QStringList &args)
{
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, args);
    if (!process->waitForStarted(5000))
        return 0;
    for (int i = 0; i < 100 && !process->canReadLine(); ++i)
        process->waitForReadyRead(100);
    const QByteArray line = process->readLine().trimmed();
    return line.startsWith("PORT ") ? quint16(line.mid(5).toUInt()) : 0;
}

void stopProcess(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

QList<QJsonObject> readJsonLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

} // namespace TestSupport
