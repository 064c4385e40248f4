// Background work that finished unawaited, told to the model of the conversation that started it.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "core/EventTypes.h"
#include "sessions/TaskManager.h"
#include "shell/ShellSessionService.h"

using namespace AgentEngineTexts;

// Turns work that ended in the background into one user message, so the model learns of finished
// shells, matched shell output and finished agents on its next turn. Notices are taken per
// conversation from the shell service and the task manager, formatted into text blocks in that
// order, joined by newlines and appended to the run's messages. An event then carries only the
// three counts. The return value tells the caller whether a message was added; on false the run is
// unchanged.
bool AgentEngine::injectBackgroundJobNotifications(RunState &run)
{
    QStringList blocks;
    int completedShells = 0;
    int outputMatches = 0;
    int completedAgents = 0;

    // With no conversation the shell service would hand out every conversation's notices,
    // which their own runs then never see.
    if (m_shellSessions && !run.conversationId.isEmpty()) {
        const QList<ShellSessionRecord> finished =
            m_shellSessions->takeCompletionNotifications(run.conversationId);
        const QList<QJsonObject> matches = m_shellSessions->takeOutputNotifications(run.conversationId);
        for (const ShellSessionRecord &record : finished) {
            // The multi-argument arg() fills all places in one pass, so a "%1" inside a command or
            // path stays as it is. The command is cut to keep the notice short.
            blocks.append(kBackgroundShellNotice.arg(record.shellId, QString::number(record.exitCode),
                                                     record.outputFilePath,
                                                     cutUtf16(record.command, kNoticeCommandChars)));
            ++completedShells;
        }
        for (const QJsonObject &match : matches) {
            blocks.append(kOutputMatchNotice.arg(match.value(QLatin1String("shell_id")).toString(),
                                                 match.value(QLatin1String("reason")).toString(),
                                                 match.value(QLatin1String("match")).toString(),
                                                 match.value(QLatin1String("output_file_path")).toString()));
            ++outputMatches;
        }
    }

    // Checked apart from the shell service, so agents are still reported when that service is
    // absent.
    if (m_tasks && !run.conversationId.isEmpty()) {
        const QList<BackgroundAgentNotification> notices =
            m_tasks->takeBackgroundAgentNotifications(run.conversationId);
        for (const BackgroundAgentNotification &notice : notices) {
            blocks.append(kBackgroundAgentNotice.arg(notice.agentId, notice.status,
                                                     notice.subagentType,
                                                     cutUtf16(notice.description, kNoticeDescriptionChars),
                                                     cutUtf16(notice.summary, kNoticeSummaryChars)));
            ++completedAgents;
        }
    }

    // Without blocks neither an empty user message nor an event with three zeros goes out.
    if (blocks.isEmpty())
        return false;
    ModelMessage message;
    message.role = QStringLiteral("user");
    message.content = blocks.join(QLatin1Char('\n'));
    run.messages.append(message);
    publish(QString::fromLatin1(EventTypes::AgentJobNotification), run,
            QJsonObject{{QStringLiteral("completed_shells"), completedShells},
                        {QStringLiteral("output_matches"), outputMatches},
                        {QStringLiteral("completed_agents"), completedAgents}});
    return true;
}
