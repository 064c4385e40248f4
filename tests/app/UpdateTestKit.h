#pragma once

// Shared by the update tests: a Debian package built with dpkg-deb, releases JSON, and a
// PATH of shims that record their arguments instead of raising privilege or installing.
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace UpdateTestKit {

inline QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A real package of version 9.9.9 with a 1.1 MiB payload, so it passes the 1 MiB floor.
inline QByteArray buildPackage(const QString &workDir, const QString &version = QStringLiteral("9.9.9"))
{
    const QString root = QDir(workDir).filePath(QStringLiteral("pkg-") + version);
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QDir().mkpath(root + QStringLiteral("/opt/vorlix"));
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        return {};
    control.write("Package: vorlix\nVersion: " + version.toUtf8()
                  + "\nArchitecture: amd64\nMaintainer: Tests <tests@example.org>\nDescription: test package\n");
    control.close();
    QFile payload(root + QStringLiteral("/opt/vorlix/payload.bin"));
    if (!payload.open(QIODevice::WriteOnly))
        return {};
    QByteArray bytes(1153434, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) & 0xff);
    payload.write(bytes);
    payload.close();
    const QString out = QDir(workDir).filePath(QStringLiteral("built-%1.deb").arg(version));
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("dpkg-deb"), {QStringLiteral("--build"), QStringLiteral("-Znone"), root, out}, QByteArray(), 60000);
    if (run.exitCode != 0)
        return {};
    QFile built(out);
    return built.open(QIODevice::ReadOnly) ? built.readAll() : QByteArray();
}

inline QJsonObject release(const QString &tag, const QJsonArray &assets, const QString &body = QString(),
                           bool prerelease = false, bool draft = false)
{
    return {{"tag_name", tag}, {"name", tag}, {"prerelease", prerelease}, {"draft", draft},
            {"assets", assets}, {"body", body}, {"id", 5}, {"html_url", "https://example.org/r/" + tag}};
}

inline QJsonObject asset(const QString &name, const QString &url, qint64 size = 0)
{
    QJsonObject a{{"name", name}, {"browser_download_url", url}, {"id", 9}};
    if (size > 0)
        a.insert("size", size);
    return a;
}

// A folder holding only the programs the scripts need: real tools linked in, and shims for
// pkexec, sudo, dpkg, apt-get and nohup that append "<name> <arg>|<arg>…" to $SHIM_LOG and
// exit with $SHIM_<NAME>_EXIT (0 when unset). pkexec and sudo run what they were given.
// `without` leaves shims out (e.g. {"pkexec", "sudo"}).
inline QString makeShimPath(const QString &folder, const QStringList &without = {})
{
    QDir().mkpath(folder);
    for (const char *tool : {"sleep", "seq", "date", "cp", "sha256sum", "mktemp", "cut", "rm", "cat", "basename"}) {
        const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        if (!real.isEmpty())
            QFile::link(real, QDir(folder).filePath(QString::fromLatin1(tool)));
    }
    const auto shim = [&folder](const QString &name, const QByteArray &tail) {
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return;
        const QByteArray upper = name.toUpper().replace('-', '_').toUtf8();
        file.write("#!/bin/bash\n"
                   "line=\"" + name.toUtf8() + "\"\n"
                   "for a in \"$@\"; do line=\"$line $a|\"; done\n"
                   "echo \"$line\" >> \"$SHIM_LOG\"\n"
                   + tail +
                   "exit \"${SHIM_" + upper + "_EXIT:-0}\"\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    if (!without.contains(QStringLiteral("pkexec")))
        shim(QStringLiteral("pkexec"), "\"$@\"; status=$?; [ \"${SHIM_PKEXEC_EXIT:-0}\" = 0 ] && exit $status\n");
    if (!without.contains(QStringLiteral("sudo")))
        shim(QStringLiteral("sudo"), "[ \"$1\" = -n ] && shift\n\"$@\"; status=$?; [ \"${SHIM_SUDO_EXIT:-0}\" = 0 ] && exit $status\n");
    // dpkg fails once when SHIM_DPKG_FAIL_ONCE names a marker file that does not exist yet.
    shim(QStringLiteral("dpkg"), "if [ -n \"${SHIM_DPKG_FAIL_ONCE:-}\" ] && [ ! -e \"$SHIM_DPKG_FAIL_ONCE\" ]; then : > \"$SHIM_DPKG_FAIL_ONCE\"; exit 1; fi\n");
    shim(QStringLiteral("apt-get"), "");
    shim(QStringLiteral("nohup"), "");
    return folder;
}

inline QStringList shimCalls(const QString &logPath)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace UpdateTestKit
