// The inline permission card and its question form. Not built yet: the page takes no ask,
// so the engine falls back to its dialog.

#include "ui/chat/ChatPage.h"

bool ChatPage::presentPermissionAsk(const PermissionAsk &)
{
    return false;
}

void ChatPage::resolvePermission(bool, bool)
{
}

void ChatPage::clearPermissionCard()
{
}

void ChatPage::rebuildAskQuestionUi(const QJsonArray &)
{
}

QJsonObject ChatPage::collectAskAnswers() const
{
    return {};
}

void ChatPage::clearAskQuestionUi()
{
}
