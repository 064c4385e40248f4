#include "core/AppLog.h"

#include <QTime>

namespace {

QString timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

AppLog *AppLog::instance()
{
    // Never parented: it outlives every service and is destroyed at process exit.
    static AppLog log;
    return &log;
}

void AppLog::info(const QString &message)
{
    instance()->emitLine(QStringLiteral("log"), QStringLiteral("INFO"), message);
}

void AppLog::warn(const QString &message)
{
    instance()->emitLine(QStringLiteral("log"), QStringLiteral("WARN"), message);
}

void AppLog::error(const QString &message)
{
    AppLog *log = instance();
    log->emitLine(QStringLiteral("log"), QStringLiteral("ERROR"), message);
    log->emitLine(QStringLiteral("output"), QStringLiteral("ERROR"), message);
}

void AppLog::output(const QString &text)
{
    // One-pass arg: a "%1" inside the text must stay as written.
    emit instance()->lineAppended(QStringLiteral("output"),
                                  QStringLiteral("[%1]  %2").arg(timeStamp(), text));
}

void AppLog::emitLine(const QString &channel, const QString &level, const QString &message)
{
    emit lineAppended(channel, QStringLiteral("[%1] %2  %3").arg(timeStamp(), level, message));
}
