#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

class EventBus;

namespace TestSupport {

// Publishes recorded bus events into an event bus, in order. A recording is JSON lines
// {"type", "task_id", "payload", "delay_ms"}; every "$TASK" and "$CHILD" in the task id and
// in the payload's strings becomes the id the test gives.
class BusReplay
{
public:
    struct Line
    {
        QString type;
        QString taskId;
        QJsonObject payload;
        int delayMs = 0;
    };

    // False with a message when the file cannot be read or a line is not an event.
    bool load(const QString &path, QString *error = nullptr);
    void setLines(const QList<Line> &lines) { m_lines = lines; }
    const QList<Line> &lines() const { return m_lines; }

    void setId(const QString &placeholder, const QString &value) { m_ids.insert(placeholder, value); }
    void setTask(const QString &taskId) { setId(QStringLiteral("$TASK"), taskId); }
    void setChild(const QString &taskId) { setId(QStringLiteral("$CHILD"), taskId); }

    // Lines [from, to) (to < 0: to the end), with the ids filled in. With `honourDelays`
    // the event loop runs for each line's delay first; tests that must not depend on
    // timing leave it off.
    void publish(EventBus *bus, int from = 0, int to = -1, bool honourDelays = false) const;
    // The index of the first line of that type at or after `from`, or -1.
    int indexOf(const QString &type, int from = 0) const;

    QString fill(const QString &text) const;
    QJsonValue fill(const QJsonValue &value) const;

private:
    QList<Line> m_lines;
    QHash<QString, QString> m_ids;
};

} // namespace TestSupport
