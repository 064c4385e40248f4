/*
 * Lets transcript tests add rows of known height and set a ChatTranscriptView's row indices and
 * clock directly.
 */
#include "ChatTranscriptTestAccess.h"

#include <QLayout>

QWidget *ChatTranscriptTestAccess::appendItem(ChatTranscriptView &view,
                                              ChatTranscriptView::Kind kind, int contentHeight)
{
    ChatTranscriptView::Item &item = view.appendHolderItem(kind);
    // The holder is the parent, so deleting it deletes the content too.
    auto *content = new QWidget(item.holder);
    content->setFixedHeight(contentHeight);
    item.widget = content;
    item.holder->layout()->addWidget(content);
    // Comes last, so a sync finds the widget set and in the layout.
    view.scheduleWindowSync();
    return content;
}

QList<ChatTranscriptView::Item> &ChatTranscriptTestAccess::items(ChatTranscriptView &view)
{
    return view.items;
}

void ChatTranscriptTestAccess::setIndices(ChatTranscriptView &view, int stream, int status,
                                          int thinking, int error)
{
    // Stored as given, with no check against the number of items.
    view.streamIndex = stream;
    view.statusIndex = status;
    view.thinkingIndex = thinking;
    view.errorIndex = error;
}

void ChatTranscriptTestAccess::setClock(ChatTranscriptView &view, std::function<qint64()> clock)
{
    view.clockOverride = std::move(clock);
}
