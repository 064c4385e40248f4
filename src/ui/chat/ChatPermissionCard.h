#pragma once

#include "agent/PermissionAsk.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class AgentModeStore;
class AppSettings;
class PermissionEngine;
class QButtonGroup;
class QJsonArray;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The inline card above the composer that asks the user to allow or deny what the agent
// wants to do, or to answer its questions. One ask is on the card at a time; the others wait
// here, and asks answered elsewhere leave the card.
class ChatPermissionCard : public QWidget
{
    Q_OBJECT
public:
    // `modes` tells the card the conversation's mode; any service may be null.
    ChatPermissionCard(PermissionEngine *permissionEngine, AppSettings *settings,
                       AgentModeStore *modes, const QString &conversationId,
                       QWidget *parent = nullptr);

    bool present(const PermissionAsk &ask);
    void resolve(bool allow, bool always = false);
    void clear();
    bool hasPendingAsk() const { return !pendingAskId.isEmpty(); }
    const PermissionAsk &currentAsk() const { return pendingAsk; }
    void retranslateUi();

    // The pending write's change lines, which the page's composer cuts to what fits.
    QLabel *diffLabel() const { return permissionDiffLabel; }
    const QStringList &changeLines() const { return permissionChangeLines; }
    int changeCount() const { return permissionChangeCount; }

signals:
    // Shown, hidden or grown: the page lays its composer out again.
    void contentChanged();
    // A plan waits for the user's confirmation.
    void planConfirmShown();
    // A switch of the agent's mode (or a plan, which switches it) was allowed.
    void modeAskAllowed(bool planConfirm);
    void mcpSignInRequested();

private:
    friend class ChatPageTestAccess;

    void rebuildAskQuestionUi(const QJsonArray &questions);
    QJsonObject collectAskAnswers() const;
    void clearAskQuestionUi();
    void followAskResolutions();
    void forgetResolvedAsk(const QString &askId);
    void presentNextQueuedAsk();

    PermissionEngine *permissionEngine = nullptr;
    AppSettings *settings = nullptr;
    AgentModeStore *modes = nullptr;
    QString conversationId;
    QLabel *permissionTitleLabel = nullptr;
    QLabel *permissionDiffLabel = nullptr;
    // The pending write's change lines and their count, cut to what fits the page.
    QStringList permissionChangeLines;
    int permissionChangeCount = 0;
    QWidget *askQuestionHost = nullptr;
    QVBoxLayout *askQuestionLayout = nullptr;
    QPushButton *allowButton = nullptr;
    QPushButton *alwaysAllowButton = nullptr;
    QPushButton *denyButton = nullptr;
    QString pendingAskId;
    PermissionAsk pendingAsk;
    QList<QButtonGroup *> askQuestionGroups;
    QList<PermissionAsk> askQueue;
    bool askResolutionsFollowed = false;
};
