// A program that crashes on purpose, in the way its one argument names, after installing the
// crash handlers as the application does.
#include "app/CrashReporter.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <unistd.h>

namespace {

void crashHere()
{
    // Through a value the compiler cannot see, so the store is not optimised away.
    volatile std::uintptr_t zero = 0;
    *reinterpret_cast<volatile int *>(zero) = 1;
}

// Deep enough to run off the end of the main stack.
int recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    return recurse(depth + 1) + frame[0];
}

void escape() noexcept(false)
{
    throw std::runtime_error("boom");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    CrashReporter::installEarlyHandlers();
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    CrashReporter reporter(nullptr, nullptr, nullptr);
    if (mode == "segv") {
        crashHere();
    } else if (mode == "segv-existing") {
        // A report of an earlier run that had the same process id.
        QFile earlier(CrashReporter::pendingDir() + QStringLiteral("/linux-%1-11.json").arg(getpid()));
        if (!earlier.open(QIODevice::WriteOnly) || earlier.write("{}") != 2)
            return 3;
        earlier.close();
        crashHere();
    } else if (mode == "throw") {
        escape();
    } else if (mode == "throw-secret") {
        // Leak detection off governs tool results only; the report still keeps no secret.
        AppSettings settings;
        settings.setPreference(QStringLiteral("leak_detection"), false);
        if (PrefRuntime::leakDetection())
            return 4;
        throw std::runtime_error("login failed with password=hunter2 {\"token\": \"t0ken\"}");
    } else if (mode == "terminate") {
        std::terminate();
    } else if (mode == "breadcrumbs100") {
        for (int i = 1; i <= 100; ++i)
            reporter.noteBreadcrumb(QStringLiteral("error"), QStringLiteral("crumb %1").arg(i));
        CrashReporter::noteContext(QStringLiteral("tool"), QStringLiteral("Read"));
        CrashReporter::noteContext(QStringLiteral("tool"), QStringLiteral("Shell"));
        crashHere();
    } else if (mode == "persian") {
        const QString persian(200, QChar(0x0634));
        reporter.noteBreadcrumb(QStringLiteral("error"), persian);
        CrashReporter::noteContext(QStringLiteral("workspace"), QStringLiteral("/home/") + persian);
        crashHere();
    } else if (mode == "stack-overflow") {
        return recurse(0);
    }
    return 2;
}
