// User message bubbles of the transcript.

#include "ui/chat/ChatTranscriptView.h"

void ChatTranscriptView::positionUserActionOverlay(QWidget *)
{
}

void ChatTranscriptView::setUserActionsVisible(QWidget *, bool)
{
}
