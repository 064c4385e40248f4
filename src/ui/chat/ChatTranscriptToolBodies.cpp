// Bodies of tool rows by family and outcome. Until they are built a row shows its header
// only; a fill then finds nothing set visible in the body.

#include "ui/chat/ChatTranscriptView.h"

void ChatTranscriptView::fillRunningBody(QWidget *, const Item &)
{
}

void ChatTranscriptView::fillFailedBody(QWidget *, const Item &)
{
}

void ChatTranscriptView::fillSubagentResultBody(QWidget *, const Item &)
{
}

void ChatTranscriptView::fillFinishedBody(QWidget *, const Item &)
{
}
