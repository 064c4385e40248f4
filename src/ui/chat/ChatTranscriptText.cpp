// Assistant stream, system and summary rows of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/TextDirection.h"

#include <QLabel>

QLabel *ChatTranscriptView::makeSystem(const QString &text)
{
    auto *label = new QLabel(column);
    label->setObjectName(QStringLiteral("chatSystemLine"));
    label->setTextFormat(Qt::AutoText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (TextDirection::firstStrongIsRtl(text)) {
        label->setLayoutDirection(Qt::RightToLeft);
        // Absolute: a right-to-left widget would mirror a plain AlignRight to the left edge.
        label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    } else {
        label->setLayoutDirection(Qt::LeftToRight);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return label;
}

void ChatTranscriptView::flushStreamPaint()
{
}
