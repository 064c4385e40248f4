// Markdown rendering and file links of the transcript.

#include "ui/chat/ChatTranscriptView.h"

void ChatTranscriptView::emitFileOpen(const QString &)
{
}
