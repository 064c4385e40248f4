#include "core/BrowserLauncher.h"

#include "core/AppLog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {

// xdg-open answers at once when it has no method; a browser it runs in the foreground
// keeps it alive, and that is success.
constexpr int kAnswerMs = 15000;

} // namespace

void BrowserLauncher::open(const QUrl &url, QObject *context, std::function<void()> onFailure)
{
    QPointer<QObject> guard(context);
    auto fail = [guard, onFailure](const QString &why) {
        AppLog::warn(QStringLiteral("Could not open a browser: %1").arg(why));
        if (guard && onFailure)
            onFailure();
    };
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        // No desktop to show a browser on: only a handler the program installed can take the
        // link, and Qt says whether one did.
        if (!QDesktopServices::openUrl(url))
            QTimer::singleShot(0, qApp, [fail] { fail(QStringLiteral("no desktop to open a browser on")); });
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || !url.isValid()) {
        // Queued, so callers see the same order whichever way it fails.
        QTimer::singleShot(0, qApp, [fail, url] {
            fail(url.isValid() ? QStringLiteral("xdg-open was not found") : QStringLiteral("invalid link"));
        });
        return;
    }
    auto *process = new QProcess(qApp);
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    auto done = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || *done)
            return;
        *done = true;
        fail(QStringLiteral("xdg-open did not start"));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, fail, done](int code, QProcess::ExitStatus status) {
        const QString said = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
        process->deleteLater();
        if (*done)
            return;
        *done = true;
        if (status != QProcess::NormalExit || code != 0)
            fail(said.isEmpty() ? QStringLiteral("xdg-open exited with %1").arg(code) : said);
    });
    QTimer::singleShot(kAnswerMs, process, [done] { *done = true; });
    process->start();
}
