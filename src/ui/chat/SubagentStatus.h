#pragma once

#include <QList>
#include <QString>

// What a subagent's transcript row shows, worked out from what is known about the child
// task. Pure functions; no widgets.
namespace SubagentStatus {

enum Phase { Pending = 0, Running = 1, Succeeded = 2, Failed = 3, Cancelled = 4, Superseded = 5 };
// A fixed underlying type: values come through as plain ints.
enum Indicator : int { Run = 0, Ok = 1, Error = 2, Attention = 3, Idle = 4 };
enum Color : int { Secondary = 0, Link = 1, Yellow = 2 };

struct Action
{
    QString id;
};

struct ModelChip
{
    QString text;
    QString tooltip;
    bool visible = false;
};

struct Input
{
    Phase phase = Pending;
    bool starting = false;
    QString liveLine;
    QString summary;
    bool started = false;
    QString subagentType;
    QString description;
    bool resuming = false;
    QString model;
    bool hasChildTask = false;
    bool hasChildConversation = false;
};

struct Result
{
    QString title;
    ModelChip chip;
    QString label;
    Indicator indicator = Idle;
    bool muted = false;
    bool shimmer = false;
    Color color = Secondary;
    bool noTranscript = true;
    QList<Action> actions;
};

bool isActive(Phase phase);
bool isTerminal(Phase phase);
const char *indicatorToken(Indicator indicator);
const char *colorToken(Color color);
QString aliasType(const QString &type);
QString normaliseType(const QString &type);
QString typeDisplayName(const QString &type, const QString &name);
ModelChip modelChip(const Input &input);
Result evaluate(const Input &input);

} // namespace SubagentStatus
