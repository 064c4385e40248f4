#pragma once

#include <QObject>
#include <QString>

// The program's one log. Lines go to listeners only (the Log and Output views, the crash
// reporter's breadcrumbs); there is no file and no level filter.
class AppLog : public QObject
{
    Q_OBJECT
public:
    static AppLog *instance();

    static void info(const QString &message);
    static void warn(const QString &message);
    // Reaches "log" and then "output".
    static void error(const QString &message);
    // A plain line on "output" only.
    static void output(const QString &text);

    void emitLine(const QString &channel, const QString &level, const QString &message);

signals:
    // Emitted on the thread that wrote the line.
    void lineAppended(const QString &channel, const QString &line);

private:
    AppLog() = default;
};
