/*
 * Carries a permission ask from the engine's signal to an answer. onAskRequested() queues the ask
 * for a later event-loop pass, handle() checks that it is still open and offers it to the inline
 * handler, and showDialog() asks the user when no handler takes it. The set of scheduled ids keeps
 * repeated announcements from queueing one ask twice.
 */
#include "ui/chat/PermissionAskController.h"

#include "agent/PermissionEngine.h"
#include "ui/chat/PermissionCardContent.h"
#include "ui/workbench/PlainMessageBox.h"

#include <QTimer>
#include <QWidget>

PermissionAskController::PermissionAskController(PermissionEngine *engine, QWidget *dialogParent,
                                                 QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_dialogParent(dialogParent)
{
    if (engine)
        connect(engine, &PermissionEngine::askRequested, this, &PermissionAskController::onAskRequested);
}

void PermissionAskController::setInlineHandler(InlineHandler handler)
{
    m_inlineHandler = std::move(handler);
}

PermissionEngine *PermissionAskController::engine() const
{
    return m_engine;
}

void PermissionAskController::onAskRequested(const PermissionAsk &ask)
{
    if (!m_engine || ask.askId.isEmpty() || m_scheduledAskIds.contains(ask.askId))
        return;
    // The lambda holds its own copy of the ask, and passing `this` as context drops the call if
    // the controller is destroyed first.
    m_scheduledAskIds.insert(ask.askId);
    // Later, so neither engine is inside user interface code while it raises the ask.
    QTimer::singleShot(0, this, [this, ask] { handle(ask); });
}

void PermissionAskController::handle(const PermissionAsk &ask)
{
    // Released before any early return, so the same id can be scheduled again if it is announced
    // later.
    m_scheduledAskIds.remove(ask.askId);
    if (!m_engine)
        return;
    // The ask may have been resolved between its announcement and this pass; asking the user then
    // would be pointless.
    bool pending = false;
    for (const PermissionAsk &candidate : m_engine->pendingAsks()) {
        if (candidate.askId == ask.askId) {
            pending = true;
            break;
        }
    }
    if (!pending)
        return;
    if (m_inlineHandler && m_inlineHandler(ask))
        return;
    showDialog(ask);
}

void PermissionAskController::showDialog(const PermissionAsk &ask)
{
    const QString toolLine = ask.tool.isEmpty() ? QString() : tr("\nTool: %1").arg(ask.tool);
    // What the card would say, so the user sees the action itself and not only its id.
    const PermissionCardContent card = PermissionCardContent::fromAsk(ask, QString());
    // A generic card only repeats the permission and tool that the message names anyway. For the
    // other kinds the first line is the card's heading, dropped below.
    QStringList details = card.kind == PermissionCardContent::Generic ? QStringList() : card.lines;
    if (!details.isEmpty())
        details.removeFirst();
    const QString detailText = details.isEmpty() ? QString() : QLatin1Char('\n') + details.join(QLatin1Char('\n'));
    // The three values go into one arg() call, so a "%2" inside a permission or tool name stays
    // literal text.
    const QString message = tr("Vorlix needs permission:\n\n%1%2%3\n\nAllow this action?")
                                .arg(PermissionCardContent::showDirectionControls(ask.permission),
                                     PermissionCardContent::showDirectionControls(toolLine), detailText);
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        m_dialogParent, tr("Permission request"), message, QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    // Tested again because events run while the question is open and the engine may be gone by
    // then.
    if (m_engine)
        m_engine->resolveAsk(ask.askId, answer == QMessageBox::Yes, nullptr, nullptr, QJsonObject());
}
