/*
 * Paints a small fixed-size card that previews one conversation and keeps only its id between
 * calls. showFor stores the id, places and raises the window and asks for a repaint; paintEvent
 * then looks the session up afresh through titleText and bodyLines, so the card shows what the
 * service holds at that moment. Nothing here listens to the service, so a change in the
 * conversation reaches the card only with the next paint. A null service, an empty id or an
 * unknown session leads to fallback texts.
 */
#include "ui/sessions/AgentPreviewPopup.h"

#include "sessions/AgentSessionService.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/workbench/BrandPalette.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextDocument>

namespace {

// The transcript never shows these tool results; neither does the card.
bool hiddenTool(const ChatHistoryMessage &message)
{
    // A missing payload, or one that is not an object, becomes an empty object. The lookups below
    // then give false or an empty string, and the result counts as visible.
    const QJsonObject payload = message.extra.value(QLatin1String("payload")).toObject();
    return message.extra.value(QLatin1String("hide_from_client")).toBool()
        || payload.value(QLatin1String("hide_from_client")).toBool()
        || payload.value(QLatin1String("error_code")).toString() == QLatin1String("smart_mode_blocked");
}

// Markdown as the reader sees it: the marks go, the words stay. Only the start matters on a
// line of the card.
QString markdownText(const QString &markdown)
{
    // The cut comes before the parse: 90 * 8 = 720 characters of source bound the work done at
    // every paint, and still leave room for marks that vanish before bodyLines trims the line to
    // 90.
    QTextDocument document;
    document.setMarkdown(markdown.left(AgentPreviewPopup::kLineChars * 8));
    return document.toPlainText();
}

} // namespace

AgentPreviewPopup::AgentPreviewPopup(AgentSessionService *sessions, const ThemeManager *theme,
                                     QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_sessions(sessions)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("agentPreviewPopup"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without this the corners outside the rounded outline would show a window background.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // The fixed size also lets showFor use width() and height() before the card was ever shown.
    setFixedSize(kWidth, kHeight);
}

void AgentPreviewPopup::showFor(const QString &id, const QPoint &globalPos)
{
    m_id = id;
    if (id.isEmpty()) {
        hidePreview();
        return;
    }
    QPoint pos = globalPos;
    // A point on no screen gives null, and the position is then used unclamped.
    if (QScreen *screen = QGuiApplication::screenAt(globalPos)) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 1919, x = 1800 becomes 1919 - 360 - 8 = 1551. The lower bound is
        // applied last, so in an area too small for the card the left edge wins.
        pos.setX(std::max(std::min(pos.x(), area.right() - width() - 8), area.left() + 8));
        pos.setY(std::max(std::min(pos.y(), area.bottom() - height() - 8), area.top() + 8));
    }
    move(pos);
    if (!isVisible())
        show();
    raise();
    // A card that is already visible gets no paint from show(), so a new id needs this request.
    update();
}

void AgentPreviewPopup::hidePreview()
{
    m_id.clear();
    hide();
}

QString AgentPreviewPopup::titleText() const
{
    const AgentSessionService *sessions = m_sessions;
    const ConversationRecord *record = sessions && !m_id.isEmpty() ? sessions->session(m_id) : nullptr;
    QString title = record ? record->title : QString();
    if (title.isEmpty())
        title = tr("Agent");
    // Running is tested first, so an archived session that still runs is marked as running.
    if (sessions && !m_id.isEmpty() && sessions->isRunning(m_id))
        title += QStringLiteral("  ·  ") + tr("running");
    else if (record && record->archived)
        title += QStringLiteral("  ·  ") + tr("archived");
    return title;
}

QStringList AgentPreviewPopup::bodyLines() const
{
    const AgentSessionService *sessions = m_sessions;
    const ConversationRecord *record = sessions && !m_id.isEmpty() ? sessions->session(m_id) : nullptr;
    QStringList lines;
    if (!record)
        return lines;
    // The newest messages the transcript shows, read backwards and then put in order.
    for (qsizetype i = record->messages.size() - 1; i >= 0 && lines.size() < kMessages; --i) {
        // Skipped tool results do not count towards kMessages, because the loop is bounded by the
        // lines collected; it walks further back instead.
        const ChatHistoryMessage &message = record->messages.at(i);
        QString label;
        QString text;
        if (message.role == QLatin1String("tool")) {
            // A tool result is stored for the model; the transcript shows its name and headline.
            if (hiddenTool(message))
                continue;
            const QString tool = message.extra.value(QLatin1String("tool")).toString();
            const QJsonObject payload = message.extra.value(QLatin1String("payload")).toObject();
            label = ChatTranscriptView::toolVerb(tool, false);
            text = ChatTranscriptView::toolHeadline(tool, payload, true);
        } else if (message.role == QLatin1String("user")) {
            label = tr("You");
            text = ChatPage::displayUserContent(message.content, message.extra);
        } else if (message.role == QLatin1String("agent")) {
            label = tr("Agent");
            text = markdownText(message.content);
        } else {
            label = message.role;
            text = message.content;
        }
        // Line breaks collapse to spaces before the length is measured, which keeps one message on
        // one line. A text of 90 characters stays whole; one of 91 becomes 89 plus the ellipsis.
        // The label is not counted.
        text = text.simplified();
        if (text.size() > kLineChars)
            text = text.left(kLineChars - 1) + QChar(0x2026);
        lines.prepend(label + QStringLiteral("  ") + text);
    }
    return lines;
}

void AgentPreviewPopup::paintEvent(QPaintEvent *)
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath outline;
    // The half-pixel inset centres the 1-pixel pen inside the widget: for a width of 360 the
    // outline runs from 0.5 to 359.5.
    outline.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 12, 12);
    painter.setClipPath(outline);
    painter.fillRect(rect(), palette.surface);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    const AgentSessionService *sessions = m_sessions;
    const bool running = sessions && !m_id.isEmpty() && sessions->isRunning(m_id);

    painter.fillRect(QRect(0, 0, w, 34), palette.panel);
    painter.setPen(QPen(palette.border, 1));
    painter.drawLine(QPointF(0, 33), QPointF(w, 33));

    painter.setPen(Qt::NoPen);
    painter.setBrush(running ? palette.success : palette.textMuted);
    painter.drawEllipse(QRectF(12, 13, 8, 8));
    painter.setBrush(Qt::NoBrush);

    QFont titleFont = font();
    titleFont.setPointSize(10);
    titleFont.setWeight(QFont::Bold);
    painter.setFont(titleFont);
    painter.setPen(palette.textStrong);
    const QRect titleRect(26, 0, w - 38, 34);
    const QString title = painter.fontMetrics().elidedText(titleText(), Qt::ElideRight, titleRect.width());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);

    QFont bodyFont = font();
    bodyFont.setPointSize(9);
    painter.setFont(bodyFont);
    painter.setPen(palette.textSecondary);
    const QRect body(12, 44, w - 24, h - 54);
    const QStringList lines = bodyLines();
    painter.save();
    // Intersecting keeps the rounded clip in force while cutting off wrapped text that runs past
    // the body; the restore below brings back the outer clip.
    painter.setClipRect(body, Qt::IntersectClip);
    if (lines.isEmpty())
        painter.drawText(body, Qt::AlignCenter, tr("No messages yet"));
    else
        painter.drawText(body, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, lines.join(QLatin1Char('\n')));
    painter.restore();
}
