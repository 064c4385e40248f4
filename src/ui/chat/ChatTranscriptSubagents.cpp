// Subagent task rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

void ChatTranscriptView::syncSubagentActions(QWidget *)
{
}
