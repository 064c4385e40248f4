#pragma once

#include "ui/chat/ChatTranscriptView.h"

#include <functional>

// What transcript tests may reach inside a ChatTranscriptView.
class ChatTranscriptTestAccess
{
public:
    // Appends an item of `kind` whose content is a plain widget of a fixed height, and
    // schedules a window sync. Returns the content.
    static QWidget *appendItem(ChatTranscriptView &view, ChatTranscriptView::Kind kind,
                               int contentHeight);
    static QList<ChatTranscriptView::Item> &items(ChatTranscriptView &view);

    static int streamIndex(const ChatTranscriptView &view) { return view.streamIndex; }
    static int statusIndex(const ChatTranscriptView &view) { return view.statusIndex; }
    static int thinkingIndex(const ChatTranscriptView &view) { return view.thinkingIndex; }
    static int errorIndex(const ChatTranscriptView &view) { return view.errorIndex; }
    static void setIndices(ChatTranscriptView &view, int stream, int status, int thinking,
                           int error);

    static bool followBottom(const ChatTranscriptView &view) { return view.followBottom; }
    static bool turnGenerating(const ChatTranscriptView &view) { return view.turnGenerating; }
    // Rows released on an estimate and not measured yet.
    static int unmeasuredCount(const ChatTranscriptView &view)
    {
        return int(view.estimatedHolders.size());
    }

    // Fires each repaint of the open stream.
    static QTimer *streamPaintTimer(ChatTranscriptView &view) { return view.streamPaintTimer; }

    // An empty function gives the real clock back.
    static void setClock(ChatTranscriptView &view, std::function<qint64()> clock);
};
