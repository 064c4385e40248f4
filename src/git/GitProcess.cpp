#include "git/GitProcess.h"

#include "workspace/FileNameBytes.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// What the child hands to execve, built before the fork: the child may only make calls
// that are safe there, so nothing is allocated in it.
struct ByteCommand
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;
    bool ownEnvironment = false;
};

std::shared_ptr<const ByteCommand> byteCommand(const QProcess &process, const QStringList &args)
{
    const bool raw = std::any_of(args.cbegin(), args.cend(),
                                 [](const QString &arg) { return FileNameBytes::holdsRawBytes(arg); });
    if (!raw)
        return nullptr;
    const QProcessEnvironment environment = process.processEnvironment();
    const QString path = environment.isEmpty()
        ? qEnvironmentVariable("PATH")
        : environment.value(QStringLiteral("PATH"));
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"),
                                                       path.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (git.isEmpty())
        return nullptr; // QProcess reports git missing as it always does
    auto command = std::make_shared<ByteCommand>();
    const QStringList variables = environment.toStringList();
    command->ownEnvironment = !environment.isEmpty();
    command->storage.reserve(size_t(args.size() + variables.size() + 1));
    command->storage.push_back(FileNameBytes::encode(git));
    for (const QString &arg : args)
        command->storage.push_back(FileNameBytes::encode(arg));
    for (const QString &variable : variables)
        command->storage.push_back(variable.toLocal8Bit());
    const size_t argc = size_t(args.size()) + 1;
    for (size_t i = 0; i < command->storage.size(); ++i) {
        char *text = command->storage[i].data();
        (i < argc ? command->argv : command->envp).push_back(text);
    }
    command->argv.push_back(nullptr);
    command->envp.push_back(nullptr);
    return command;
}

} // namespace

void GitProcess::startInOwnGroup(QProcess &process, const QStringList &args)
{
    const std::shared_ptr<const ByteCommand> command = byteCommand(process, args);
    process.setChildProcessModifier([command] {
        ::setpgid(0, 0);
        if (!command)
            return;
        // Channels and the working folder are in place; git takes over this child here.
        if (command->ownEnvironment)
            ::execve(command->argv[0], command->argv.data(), command->envp.data());
        else
            ::execv(command->argv[0], command->argv.data());
        ::_exit(127);
    });
}

void GitProcess::killGroup(QProcess &process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
}
