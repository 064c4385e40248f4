// Tool call rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

void ChatTranscriptView::syncGlassChevron(QWidget *)
{
}

void ChatTranscriptView::setToolExpanded(QWidget *, bool, bool)
{
}

void ChatTranscriptView::fillToolRow(QWidget *, const Item &)
{
}
