// User message bubbles of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "agent/AgentCheckpointStore.h"
#include "core/AsyncWork.h"
#include "ui/chat/ChatActionIcons.h"
#include "ui/workbench/BrandPalette.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ChatActionIcons {

// A 13 px square inset by 1.5 px in the 16 px icon (1.5 + 13 = 14.5) leaves room for half of the
// 1.5 px pen on each edge, so strokes are not clipped. The empty brush matters as well: glyphs
// draw polygons and open curves as outlines, and a set brush would fill them. The painter's
// previous state is not put back, and a null glyph draws nothing.
void paintActionGlyph(QPainter &painter, const QColor &color, const IconPainter &glyph)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (glyph)
        glyph(painter, QRectF(1.5, 1.5, 13, 13));
}

QIcon tintedActionIcon(const QColor &color, const IconPainter &glyph)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon; a pixmap
        // should not be copied while a painter is still active on it.
        QPainter painter(&pixmap);
        paintActionGlyph(painter, color, glyph);
    }
    return QIcon(pixmap);
}

namespace {

// The bubble's text. Its width is the minimum width the bubble metrics give it (the text's
// own width up to the column's), so its hints are that width and the height there. A plain
// wrapped label lays its text out at several trial widths for its hints and again for every
// height asked, so the height per width is kept until the text or font changes.
class BubbleTextLabel : public QLabel
{
public:
    using QLabel::QLabel;

    // With no minimum width set yet, before applyUserBubbleMetrics has run, this falls back to the
    // plain label's hint. Afterwards the hint follows the minimum width, so calling
    // setMinimumWidth is what resizes the bubble.
    QSize sizeHint() const override
    {
        const int width = minimumWidth();
        return width > 0 ? QSize(width, heightForWidth(width)) : QLabel::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        const int width = minimumWidth();
        return width > 0 ? QSize(width, heightForWidth(width)) : QLabel::minimumSizeHint();
    }
    int heightForWidth(int width) const override
    {
        // Width is the key of the cache, so a resize needs no clearing; a new text or font makes
        // the stored heights wrong and drops them together.
        if (text() != measuredText || font() != measuredFont) {
            measuredText = text();
            measuredFont = font();
            heights.clear();
        }
        for (const auto &[w, h] : std::as_const(heights)) {
            if (w == width)
                return h;
        }
        const int height = QLabel::heightForWidth(width);
        // At most four widths are kept, and the one measured first goes first. After 300, 310, 320
        // and 330, asking for 340 drops 300. A short list keeps the linear search cheap while a
        // window is being resized through many widths.
        if (heights.size() >= 4)
            heights.removeFirst();
        heights.append({width, height});
        return height;
    }

private:
    // These are mutable because the size hints and heightForWidth are const, yet fill the cache.
    mutable QString measuredText;
    mutable QFont measuredFont;
    mutable QList<std::pair<int, int>> heights;
};

// The overlay's three icons in the current tint, drawn once per tint rather than per bubble.
// Never freed: icons must not outlive the application object at exit.
struct BubbleIcons
{
    QRgb tint = 0;
    // Needed beside the tint because 0 is also a valid QRgb, fully transparent black, and so
    // cannot mean "not drawn yet".
    bool drawn = false;
    QIcon edit;
    QIcon restore;
    QIcon fork;
};

// There is one shared set, so a call with another tint redraws the icons behind references
// returned earlier. Callers hand the icons to buttons straight away instead of holding on to the
// reference.
const BubbleIcons &bubbleIcons(const QColor &tint)
{
    static auto *icons = new BubbleIcons;
    if (!icons->drawn || icons->tint != tint.rgba()) {
        icons->tint = tint.rgba();
        icons->drawn = true;
        icons->edit = tintedActionIcon(tint, iconEdit(tint));
        icons->restore = tintedActionIcon(tint, iconRestore(tint));
        icons->fork = tintedActionIcon(tint, iconFork(tint));
    }
    return *icons;
}

// Fills `path` with the pen's colour and no outline, then puts the pen back.
void fillWithPen(QPainter &painter, const QPainterPath &path)
{
    // The pen is copied first because its colour becomes the brush, and setting NoPen on the next
    // lines would lose it. The restore also brings back the empty brush that later outline strokes
    // in the same glyph rely on.
    const QPen pen = painter.pen();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    painter.drawPath(path);
    painter.restore();
}

} // namespace

// The glyph functions draw with whatever pen is on the painter, which paintActionGlyph has set to
// the tint, so the colour argument is left unnamed. Coordinates are fractions of the given
// rectangle, so a glyph scales with it.
IconPainter iconEdit(const QColor &)
{
    return [](QPainter &p, const QRectF &r) {
        const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
        const QPointF pencil[] = {{x + 0.18 * w, y + 0.78 * h}, {x + 0.22 * w, y + 0.58 * h},
                                  {x + 0.82 * w, y + 0.18 * h}, {x + 0.72 * w, y + 0.32 * h},
                                  {x + 0.32 * w, y + 0.82 * h}};
        p.drawPolygon(pencil, 5);
        p.drawLine(QPointF(x + 0.14 * w, y + 0.86 * h), QPointF(x + 0.36 * w, y + 0.86 * h));
    };
}

IconPainter iconRestore(const QColor &)
{
    return [](QPainter &p, const QRectF &r) {
        const qreal cx = r.x() + 0.55 * r.width();
        const qreal cy = r.y() + 0.5 * r.height();
        const qreal radius = 0.32 * r.width();
        const QRectF circle(cx - radius, cy - radius, 2 * radius, 2 * radius);
        // Qt measures arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // This arc runs from 40 to 260 degrees and leaves its gap at the lower right; the filled
        // triangle sits near the top.
        p.drawArc(circle, 40 * 16, 220 * 16);
        QPainterPath head;
        head.moveTo(cx - 0.15 * radius, cy - 0.95 * radius);
        head.lineTo(cx - 0.55 * radius, cy - 0.45 * radius);
        head.lineTo(cx + 0.25 * radius, cy - 0.55 * radius);
        head.closeSubpath();
        fillWithPen(p, head);
    };
}

IconPainter iconFork(const QColor &)
{
    return [](QPainter &p, const QRectF &r) {
        const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
        const QPointF top(x + 0.32 * w, y + 0.16 * h);
        const QPointF bottom(x + 0.32 * w, y + 0.84 * h);
        const QPointF end(x + 0.8 * w, y + 0.3 * h);
        p.drawLine(bottom, top);
        // The branch leaves the trunk at half height and bends towards the upper right end point.
        // The curve is stroked before the dots are filled, so the dots cover the line ends.
        QPainterPath curve(QPointF(x + 0.32 * w, y + 0.5 * h));
        curve.cubicTo(QPointF(x + 0.32 * w, y + 0.38 * h), QPointF(x + 0.7 * w, y + 0.4 * h), end);
        p.drawPath(curve);
        QPainterPath dots;
        const qreal radius = 0.12 * w;
        for (const QPointF &c : {bottom, top, end})
            dots.addEllipse(c, radius, radius);
        fillWithPen(p, dots);
    };
}

IconPainter iconStop(const QColor &)
{
    return [](QPainter &p, const QRectF &r) {
        // In the 13 px rectangle the side is 0.42 * 13 = 5.46 px, centred on the rectangle's
        // middle.
        const qreal side = 0.42 * r.width();
        QPainterPath square;
        square.addRoundedRect(QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side,
                                     side),
                              1.2, 1.2);
        fillWithPen(p, square);
    };
}

} // namespace ChatActionIcons

using namespace ChatActionIcons;

namespace {

QString userBubbleHtml(const QString &text, const ThemeManager *theme)
{
    // Both values go into a single arg() call, which replaces the markers in one pass. Chained
    // calls would also replace a "%1" or "%2" that the user typed in the message.
    return QStringLiteral("<div style=\"color:%1;\">%2</div>")
        .arg(BrandPalette::of(theme).text.name(),
             ChatTranscriptView::userMarkdownToHtml(text.trimmed(), theme));
}

void applyUserTextPalette(QLabel *label, const BrandPalette &brand)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, brand.text);
    palette.setColor(QPalette::Text, brand.text);
    palette.setColor(QPalette::Base, brand.panel);
    label->setPalette(palette);
}

// The object name is more than a label: syncUserCheckpointUi and applyUserTheme look the buttons
// up by it, so a renamed button would silently stop being updated.
QToolButton *actionButton(QWidget *parent, const char *name, const QIcon &icon,
                          const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(26, 26);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(tip);
    return button;
}

} // namespace

// Builds the nested widgets wrap, row, bubble and label, with the action overlay floating over the
// bubble outside its layout. The other user-bubble methods find these parts by object name from
// the returned wrap, so the names must stay in step. The wrap is returned and not stored in the
// item here.
QWidget *ChatTranscriptView::makeUserBubble(Item &item)
{
    const QColor tint = brand().textSecondary;
    auto *wrap = new QWidget(contentParent());
    wrap->setObjectName(QStringLiteral("chatUserWrap"));
    wrap->setAttribute(Qt::WA_Hover);
    wrap->setProperty("taskId", item.taskId);
    // Remembers the hover state between calls: setUserActionsVisible writes it, and
    // syncUserCheckpointUi reads it to decide whether refreshed buttons should stay in view.
    wrap->setProperty("hovered", false);
    auto *wrapLayout = new QVBoxLayout(wrap);
    wrapLayout->setSpacing(4);

    auto *row = new QWidget(wrap);
    row->setObjectName(QStringLiteral("chatUserRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addStretch(1);
    wrapLayout->addWidget(row, 0, Qt::AlignRight);

    auto *bubble = new QFrame(row);
    bubble->setObjectName(QStringLiteral("chatUserBubble"));
    bubble->setAttribute(Qt::WA_StyledBackground);
    bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    bubble->setMinimumWidth(150);
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(10, 8, 10, 8);
    bubbleLayout->setSpacing(6);
    rowLayout->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignTop);

    auto *label = new BubbleTextLabel(bubble);
    label->setObjectName(QStringLiteral("chatUserText"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    applyUserTextPalette(label, brand());
    label->setText(userBubbleHtml(item.text, themeManager));
    bubbleLayout->addWidget(label);

    // The inline editor and its buttons are built when an edit begins (ensureUserEditor):
    // most bubbles are never edited.

    auto *overlay = new QWidget(bubble);
    overlay->setObjectName(QStringLiteral("chatUserActions"));
    overlay->setAttribute(Qt::WA_StyledBackground);
    // While its opacity is zero the overlay still lies over the text, so it must let the mouse
    // through or it would block selection and links beneath it. setUserActionsVisible switches
    // both settings together.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *overlayOpacity = new QGraphicsOpacityEffect(overlay);
    overlayOpacity->setOpacity(0.0);
    overlay->setGraphicsEffect(overlayOpacity);
    auto *overlayLayout = new QHBoxLayout(overlay);
    overlayLayout->setContentsMargins(0, 0, 0, 0);
    overlayLayout->setSpacing(2);
    const BubbleIcons &icons = bubbleIcons(tint);
    auto *editButton = actionButton(overlay, "chatUserEditBtn", icons.edit,
                                    tr("Edit message — restore files to this point and resend"));
    auto *restoreButton = actionButton(
        overlay, "chatRestoreCheckpoint", icons.restore,
        tr("Restore Checkpoint — revert files to their state before this message (keeps chat history)"));
    auto *forkButton = actionButton(overlay, "chatUserForkBtn", icons.fork,
                                    tr("Fork chat — open a new conversation with history up to this message"));
    overlayLayout->addWidget(editButton);
    overlayLayout->addWidget(restoreButton);
    overlayLayout->addWidget(forkButton);
    overlay->raise();

    // Every action reads the wrap's task id when clicked, so a rebound id is honoured.
    const auto taskOf = [wrap] { return wrap->property("taskId").toString(); };
    // The row is looked up at click time instead of capturing an index or an item reference, since
    // either can go stale when rows are added or removed.
    connect(editButton, &QToolButton::clicked, this, [this, taskOf] {
        const int at = findUserItemIndexByTaskId(taskOf());
        if (at >= 0)
            beginInlineEdit(items[at]);
    });
    connect(restoreButton, &QToolButton::clicked, this, [this, taskOf] {
        const QString task = taskOf();
        if (!task.isEmpty())
            emit restoreCheckpointRequested(task);
    });
    connect(forkButton, &QToolButton::clicked, this, [this, taskOf] {
        const QString task = taskOf();
        if (!task.isEmpty())
            emit forkFromUserMessageRequested(task);
    });

    // This comes after the label, overlay and buttons are created, because the filter is installed
    // on the children that exist at the time of the call.
    installUserHoverFilters(wrap);
    bubble->installEventFilter(this);
    syncUserCheckpointUi(wrap, item);
    // A row built for later gets its metrics when it is laid out.
    if (!deferTextLayout)
        applyUserBubbleMetrics(wrap, columnWidth);
    wrap->setProperty("checkpointRestorable", item.restorable);
    return wrap;
}

// Returns the existing editor when there is one, so it can be called at each start of an edit
// without stacking up widgets or connections. It gives null when the wrap, its label or the
// bubble's box layout cannot be found.
QPlainTextEdit *ChatTranscriptView::ensureUserEditor(QWidget *wrap)
{
    if (!wrap)
        return nullptr;
    if (auto *edit = wrap->findChild<QPlainTextEdit *>(QStringLiteral("chatUserEdit")))
        return edit;
    auto *bubble = wrap->findChild<QFrame *>(QStringLiteral("chatUserBubble"));
    auto *label = wrap->findChild<QLabel *>(QStringLiteral("chatUserText"));
    auto *bubbleLayout = bubble ? qobject_cast<QVBoxLayout *>(bubble->layout()) : nullptr;
    if (!label || !bubbleLayout)
        return nullptr;

    auto *edit = new QPlainTextEdit(bubble);
    edit->setObjectName(QStringLiteral("chatUserEdit"));
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(72);
    // The width the bubble's metrics last gave the text.
    edit->setMaximumWidth(label->maximumWidth());
    edit->hide();

    auto *editBar = new QWidget(bubble);
    editBar->setObjectName(QStringLiteral("chatUserEditBar"));
    auto *barLayout = new QHBoxLayout(editBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(6);
    barLayout->addStretch(1);
    auto *cancel = new QToolButton(editBar);
    cancel->setObjectName(QStringLiteral("chatUserCancelEdit"));
    cancel->setText(tr("Cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setAutoRaise(true);
    auto *send = new QToolButton(editBar);
    send->setObjectName(QStringLiteral("chatUserSendEdit"));
    send->setText(tr("Send"));
    send->setCursor(Qt::PointingHandCursor);
    send->setAutoRaise(true);
    barLayout->addWidget(cancel);
    barLayout->addWidget(send);
    editBar->hide();

    // The editor goes directly below the label and the button bar below the editor. With the label
    // at 0 they take positions 1 and 2; as the label is hidden during an edit, the editor appears
    // in its place.
    const int at = bubbleLayout->indexOf(label) + 1;
    bubbleLayout->insertWidget(at, edit);
    bubbleLayout->insertWidget(at + 1, editBar);
    // Later children stack above earlier ones; the action overlay stays on top.
    if (auto *overlay = wrap->findChild<QWidget *>(QStringLiteral("chatUserActions")))
        overlay->raise();
    // The pass in makeUserBubble ran before these widgets existed, so they need their own. It also
    // reaches inner children such as the editor's viewport, which is where mouse events over the
    // text arrive.
    installUserHoverFilters(edit);
    installUserHoverFilters(editBar);

    const auto taskOf = [wrap] { return wrap->property("taskId").toString(); };
    connect(cancel, &QToolButton::clicked, this, [this, taskOf] {
        const int row = findUserItemIndexByTaskId(taskOf());
        if (row >= 0)
            finishInlineEdit(items[row], false);
    });
    connect(send, &QToolButton::clicked, this, [this, taskOf] {
        const int row = findUserItemIndexByTaskId(taskOf());
        if (row >= 0)
            finishInlineEdit(items[row], true);
    });
    return edit;
}

// The search for children is recursive, but widgets added later are not covered and need another
// call.
void ChatTranscriptView::installUserHoverFilters(QWidget *widget)
{
    if (!widget)
        return;
    widget->installEventFilter(this);
    const auto children = widget->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->installEventFilter(this);
}

// Sizes the text for a column of the given width. It measures the label's present text, so it has
// to run after setText; the minimum width it sets is what BubbleTextLabel turns into its size
// hints.
void ChatTranscriptView::applyUserBubbleMetrics(QWidget *wrap, int width)
{
    if (!wrap)
        return;
    // The indent keeps user messages off the full column width. It stays at 32 up to a width of
    // 560, then grows by 0.4 per pixel until the 20 percent cap takes over at 960. For example,
    // 600 gives min(48, 120) = 48, and 1000 gives min(208, 200) = 200.
    const int indent = width <= 480 ? 32
                                    : std::max(32, std::min(int((width - 480) * 0.4),
                                                            int(width * 0.2)));
    if (QLayout *layout = wrap->layout()) {
        if (wrap->layoutDirection() == Qt::RightToLeft)
            layout->setContentsMargins(0, 0, indent, 0);
        else
            layout->setContentsMargins(indent, 0, 0, 0);
    }
    // A 600 px column leaves 600 - 48 - 24 = 528 px for text. The floor of 150 matters for very
    // narrow columns: at 100 px the sum would be 44.
    const int textWidth = std::max(150, width - indent - 24);
    if (auto *label = wrap->findChild<QLabel *>(QStringLiteral("chatUserText"))) {
        label->setMaximumWidth(textWidth);
        // A wrapped label asks for a narrow column; a short message keeps its one line.
        // Polished first, so a style sheet's font is the one measured.
        label->ensurePolished();
        // Without a text width set, the document's ideal width is that of its longest unwrapped
        // line. An ideal width of 83.2 gives 84 + 1 = 85; the extra pixel keeps rounding from
        // wrapping the last word. One of 900 in a 528 px column is cut to 528, and the text wraps
        // there.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        label->setMinimumWidth(std::min(textWidth, int(std::ceil(document.idealWidth())) + 1));
    }
    if (auto *edit = wrap->findChild<QPlainTextEdit *>(QStringLiteral("chatUserEdit")))
        edit->setMaximumWidth(textWidth);
    positionUserActionOverlay(wrap);
}

// Puts the overlay in the bubble's lower right corner. It works from the bubble's current size, so
// it has to run again after that changes.
void ChatTranscriptView::positionUserActionOverlay(QWidget *wrap)
{
    if (!wrap)
        return;
    auto *bubble = wrap->findChild<QWidget *>(QStringLiteral("chatUserBubble"));
    auto *overlay = wrap->findChild<QWidget *>(QStringLiteral("chatUserActions"));
    if (!bubble || !overlay)
        return;
    if (overlay->parentWidget() != bubble)
        overlay->setParent(bubble);
    overlay->adjustSize();
    const QSize size = overlay->sizeHint();
    // Three 26 px buttons with two 2 px gaps make an overlay of 82 by 26. In a bubble of 200 by 60
    // it lands at x = 200 - 82 - 8 = 110 and y = 60 - 26 - 6 = 28. In a small bubble the minimums
    // of 6 and 4 keep it from starting outside the top left corner.
    const int x = std::max(6, bubble->width() - size.width() - 8);
    const int y = std::max(4, bubble->height() - size.height() - 6);
    overlay->setGeometry(x, y, size.width(), size.height());
    overlay->raise();
}

void ChatTranscriptView::setUserActionsVisible(QWidget *wrap, bool visible)
{
    if (!wrap)
        return;
    wrap->setProperty("hovered", visible);
    if (auto *overlay = wrap->findChild<QWidget *>(QStringLiteral("chatUserActions"))) {
        // isVisibleTo asks whether the overlay would show if the wrap did, so the answer holds
        // even while the transcript itself is off screen. An overlay hidden for an edit or for a
        // missing task stays transparent to the mouse, even under the pointer.
        const bool shown = visible && overlay->isVisibleTo(wrap);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(overlay->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(overlay);
            overlay->setGraphicsEffect(effect);
        }
        effect->setOpacity(shown ? 1.0 : 0.0);
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    }
    positionUserActionOverlay(wrap);
}

void ChatTranscriptView::updateUserCheckpointUi(Item &item)
{
    if (item.kind == User && item.widget)
        syncUserCheckpointUi(item.widget, item);
}

// Takes the wrap as an argument because makeUserBubble calls it before handing the widget back. It
// copies the item's state to the buttons: without a task id they are hidden, and with checkpoints
// off they are disabled. Restore also needs the item to be restorable, whereas edit and fork do
// not.
void ChatTranscriptView::syncUserCheckpointUi(QWidget *wrap, const Item &item)
{
    wrap->setProperty("taskId", item.taskId);
    wrap->setProperty("checkpointRestorable", item.restorable);
    const bool hasTask = !item.taskId.isEmpty();
    const bool allowed = checkpointsEnabled && hasTask;
    if (auto *restore = wrap->findChild<QToolButton *>(QStringLiteral("chatRestoreCheckpoint"))) {
        restore->setVisible(hasTask);
        const bool enabled = item.restorable && allowed;
        restore->setEnabled(enabled);
        restore->setToolTip(enabled ? tr("Restore Checkpoint — revert files to their state before "
                                         "this message (keeps chat history)")
                                    : tr("No file changes to restore for this message yet"));
    }
    for (const char *name : {"chatUserEditBtn", "chatUserForkBtn"}) {
        if (auto *button = wrap->findChild<QToolButton *>(QLatin1String(name))) {
            button->setVisible(hasTask);
            button->setEnabled(allowed);
        }
    }
    auto *edit = wrap->findChild<QWidget *>(QStringLiteral("chatUserEdit"));
    if (auto *overlay = wrap->findChild<QWidget *>(QStringLiteral("chatUserActions"))) {
        const bool overlayOn = hasTask && !(edit && edit->isVisibleTo(wrap));
        // The overlay's own visibility is set first because setUserActionsVisible tests it; in the
        // other order, buttons just made available would stay transparent. The button visibility
        // above comes earlier still, since it decides the size the overlay is placed with.
        overlay->setVisible(overlayOn);
        setUserActionsVisible(wrap, wrap->property("hovered").toBool() && overlayOn);
    }
}

void ChatTranscriptView::beginInlineEdit(Item &item)
{
    if (item.kind != User || !item.widget || item.taskId.isEmpty() || !checkpointsEnabled)
        return;
    fitDeferredContent(item);
    // The index comes from the item's address, so the argument must be a reference into items and
    // not a copy.
    const int index = int(&item - items.data());
    // An edit open on another message is cancelled first, and its typed text is dropped. Beginning
    // again on the same message skips this and reloads the stored text below.
    if (editingIndex >= 0 && editingIndex != index)
        cancelUserEdit();
    editingIndex = index;
    QWidget *wrap = item.widget;
    auto *label = wrap->findChild<QLabel *>(QStringLiteral("chatUserText"));
    auto *edit = ensureUserEditor(wrap);
    auto *bar = wrap->findChild<QWidget *>(QStringLiteral("chatUserEditBar"));
    if (!label || !edit || !bar)
        return;
    edit->setPlainText(item.text);
    label->hide();
    edit->show();
    bar->show();
    if (auto *overlay = wrap->findChild<QWidget *>(QStringLiteral("chatUserActions"))) {
        setUserActionsVisible(wrap, false);
        overlay->hide();
    }
    edit->setFocus();
    edit->selectAll();
}

// Closes the editor for both Cancel and Send. Sending blank text or sending without a task id
// counts as a cancel. A real send changes neither the item's text nor the label here; the new text
// leaves through the signal alone.
void ChatTranscriptView::finishInlineEdit(Item &item, bool send)
{
    if (item.kind != User || !item.widget)
        return;
    QWidget *wrap = item.widget;
    auto *label = wrap->findChild<QLabel *>(QStringLiteral("chatUserText"));
    auto *edit = wrap->findChild<QPlainTextEdit *>(QStringLiteral("chatUserEdit"));
    auto *bar = wrap->findChild<QWidget *>(QStringLiteral("chatUserEditBar"));
    if (!label || !edit || !bar)
        return;
    const QString newText = edit->toPlainText().trimmed();
    label->show();
    edit->hide();
    bar->hide();
    editingIndex = -1;
    // Copied because the item may no longer exist once a handler of the signal changes the list;
    // the signal passes this copy.
    const QString taskId = item.taskId;
    if (!(send && !newText.isEmpty() && !taskId.isEmpty()))
        label->setText(userBubbleHtml(item.text, themeManager));
    applyUserBubbleMetrics(wrap, columnWidth);
    // Must follow hiding the editor, since the action overlay is kept hidden for as long as the
    // editor shows.
    updateUserCheckpointUi(item);
    // Last: the page may rewrite the transcript in its handler.
    if (send && !newText.isEmpty() && !taskId.isEmpty())
        emit editUserMessageRequested(taskId, newText);
}

void ChatTranscriptView::cancelUserEdit()
{
    if (editingIndex >= 0 && editingIndex < items.size())
        finishInlineEdit(items[editingIndex], false);
    // finishInlineEdit returns early, without resetting the index, when the row is not a user
    // message or lacks its widgets, so it is cleared here in any case.
    editingIndex = -1;
}

int ChatTranscriptView::findUserItemIndexByTaskId(const QString &taskId) const
{
    // Messages without a task all carry the empty id, so searching for it would return an
    // arbitrary one of them.
    if (taskId.isEmpty())
        return -1;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).kind == User && items.at(i).taskId == taskId)
            return i;
    }
    return -1;
}

bool ChatTranscriptView::updateUserMessageText(const QString &taskId, const QString &text)
{
    const int at = findUserItemIndexByTaskId(taskId);
    if (at < 0)
        return false;
    Item &item = items[at];
    // The stored text changes even when the row has no widget, so a bubble built later shows the
    // new text.
    item.text = text;
    if (item.widget) {
        if (auto *label = item.widget->findChild<QLabel *>(QStringLiteral("chatUserText"))) {
            label->setText(userBubbleHtml(text, themeManager));
            label->show();
        }
        applyUserBubbleMetrics(item.widget, columnWidth);
        if (auto *edit = item.widget->findChild<QWidget *>(QStringLiteral("chatUserEdit")))
            edit->hide();
        if (auto *bar = item.widget->findChild<QWidget *>(QStringLiteral("chatUserEditBar")))
            bar->hide();
    }
    return true;
}

// Keeps the named message and removes what follows it. An unknown id returns false before anything
// is touched.
bool ChatTranscriptView::truncateAfterUserTask(const QString &taskId)
{
    const int at = findUserItemIndexByTaskId(taskId);
    if (at < 0)
        return false;
    cancelUserEdit();
    hideAgentStatus();
    hideTurnError();
    // The streaming and thinking rows may be among those removed, so their indices are cleared and
    // the paint timer is stopped before the rows go.
    streamIndex = -1;
    thinkingIndex = -1;
    streamPaintTimer->stop();
    // Removing from the end keeps the remaining indices valid. With 6 items and the message at 2,
    // rows 5, 4 and 3 go in that order.
    for (int i = int(items.size()) - 1; i > at; --i)
        removeItemAt(i);
    return true;
}

// An empty new id is refused, as the message could then no longer be found. The item's checkpoint
// id and restorable flag carry over unchanged.
bool ChatTranscriptView::rebindUserTaskId(const QString &oldTaskId, const QString &newTaskId)
{
    const int at = findUserItemIndexByTaskId(oldTaskId);
    if (at < 0 || newTaskId.isEmpty())
        return false;
    Item &item = items[at];
    item.taskId = newTaskId;
    if (item.widget)
        item.widget->setProperty("taskId", newTaskId);
    updateUserCheckpointUi(item);
    return true;
}

// Returns one answer per id in the same order, including empty ids, so the caller can match them
// by position. If a maps to a restorable c1 and b to nothing, then a, empty, b gives c1 with true
// and two empty answers with false. A null callback also yields false, and canRestore is not
// called without a checkpoint id.
QList<ChatTranscriptView::CheckpointAnswer> ChatTranscriptView::mapUserCheckpoints(
    const QStringList &taskIds, const std::function<QString(const QString &)> &chainStartOf,
    const std::function<bool(const QString &)> &canRestore)
{
    // Only the message's own task names its checkpoint: messages that made none (queued,
    // failed) would shift any count by position onto another turn's files.
    QList<CheckpointAnswer> answers;
    answers.reserve(taskIds.size());
    for (const QString &taskId : taskIds) {
        CheckpointAnswer answer;
        if (!taskId.isEmpty() && chainStartOf)
            answer.checkpointId = chainStartOf(taskId);
        answer.restorable = !taskId.isEmpty() && !answer.checkpointId.isEmpty() && canRestore
                            && canRestore(answer.checkpointId);
        answers.append(answer);
    }
    return answers;
}

void ChatTranscriptView::refreshCheckpointAffordances(const QString &conversationId)
{
    AgentCheckpointStore *store = checkpointStore;
    if (!store)
        return;
    // The conversation's file is read off this thread; the buttons follow once it is in.
    if (!store->conversationRequested(conversationId)) {
        // The worker part uses just the store and a copied id, because widgets and items belong to
        // the GUI thread. The second part checks again before calling back in, so a load that
        // leaves the conversation unrequested ends there instead of starting over endlessly.
        AsyncWork::run(
            this, [store, conversationId] { store->ensureConversationLoaded(conversationId); },
            [this, store, conversationId] {
                if (store->conversationRequested(conversationId))
                    refreshCheckpointAffordances(conversationId);
            });
        return;
    }
    // The two lists run in parallel and skip rows that are not user messages. With user rows at 0
    // and 3, the indices are 0 and 3, and the second answer goes to items[3].
    QStringList taskIds;
    QList<int> indices;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).kind == User) {
            taskIds.append(items.at(i).taskId);
            indices.append(i);
        }
    }
    const QList<CheckpointAnswer> answers = mapUserCheckpoints(
        taskIds,
        [store, conversationId](const QString &task) {
            return store->resolveChainStartId(conversationId, task);
        },
        [store](const QString &id) { return store->canRestore(id); });
    for (int j = 0; j < indices.size(); ++j) {
        Item &item = items[indices.at(j)];
        // Stored on the item even without a widget; makeUserBubble reads the restorable flag when
        // it builds the bubble later.
        item.checkpointId = answers.at(j).checkpointId;
        item.restorable = answers.at(j).restorable;
        if (item.widget) {
            item.widget->setProperty("restoreCheckpointId", item.checkpointId);
            updateUserCheckpointUi(item);
        }
    }
}

void ChatTranscriptView::markUserTaskRestorable(const QString &taskId, bool restorable)
{
    const int at = findUserItemIndexByTaskId(taskId);
    if (at < 0)
        return;
    items[at].restorable = restorable;
    updateUserCheckpointUi(items[at]);
}

// An empty result can mean either that no user message has this task or that its message has no
// checkpoint recorded.
QString ChatTranscriptView::restoreCheckpointIdForTask(const QString &taskId) const
{
    const int at = findUserItemIndexByTaskId(taskId);
    return at < 0 ? QString() : items.at(at).checkpointId;
}

void ChatTranscriptView::setCheckpointsEnabled(bool on)
{
    // Set before the edit is cancelled, because closing the editor refreshes that row's buttons
    // from this flag.
    checkpointsEnabled = on;
    if (!on)
        cancelUserEdit();
    for (Item &item : items) {
        if (item.kind != User)
            continue;
        updateUserCheckpointUi(item);
        if (!on && item.widget)
            setUserActionsVisible(item.widget, false);
    }
}

void ChatTranscriptView::applyUserTheme(QWidget *wrap, const Item &item)
{
    const QColor tint = brand().textSecondary;
    if (auto *label = wrap->findChild<QLabel *>(QStringLiteral("chatUserText"))) {
        applyUserTextPalette(label, brand());
        // The palette alone is not enough on a theme change: the text colour is written into the
        // HTML, so it is built again from the item's text. The metrics follow, as they measure the
        // new content.
        label->setText(userBubbleHtml(item.text, themeManager));
    }
    applyUserBubbleMetrics(wrap, columnWidth);
    const BubbleIcons &drawn = bubbleIcons(tint);
    const std::pair<const char *, const QIcon *> icons[] = {{"chatUserEditBtn", &drawn.edit},
                                                            {"chatRestoreCheckpoint", &drawn.restore},
                                                            {"chatUserForkBtn", &drawn.fork}};
    for (const auto &[name, icon] : icons) {
        if (auto *button = wrap->findChild<QToolButton *>(QLatin1String(name)))
            button->setIcon(*icon);
    }
}
