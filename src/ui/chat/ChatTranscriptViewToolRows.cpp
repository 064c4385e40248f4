// Tool call rows of the transcript: the header, the row's properties and the body's
// expand and collapse. Every fill derives the row from its item alone.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatActionIcons.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/chat/ShimmerLabel.h"
#include "ui/terminal/ChatToolTerminal.h"
#include "ui/workbench/BrandPalette.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace ChatToolPayload;
using namespace ChatActionIcons;
using namespace ChatRowWidgets;

namespace {

// The largest size Qt allows a widget, so setting it as maximum height removes the limit that the
// expand animation puts on a body.
constexpr int kMaxWidgetSize = 16777215;
const QString kCollapsedGlyph = QStringLiteral("\u203A");
const QString kExpandedGlyph = QStringLiteral("\u2304");

// Unpolish followed by polish makes the style match its selectors again, which a changed dynamic
// property alone does not trigger. The widget must not be null.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Sets a dynamic property and re-polishes when it changed, so property selectors apply.
template <typename T>
void setStyleProperty(QWidget *widget, const char *name, const T &value)
{
    if (!widget)
        return;
    const QVariant next = QVariant::fromValue(value);
    // A property that was never set reads as an invalid variant and differs from any real value,
    // so the first call always polishes. Repeated fills with the same value stop here and cost no
    // style work.
    if (widget->property(name) == next)
        return;
    widget->setProperty(name, next);
    repolish(widget);
}

// Returns the label hidden and outside any layout. The caller inserts it and decides when it
// shows.
QLabel *makeHeaderLabel(QWidget *parent, const char *name, const QFont &font)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->hide();
    return label;
}

// The stop button's icon in the current tint, drawn once per tint rather than per row.
// Never freed: icons must not outlive the application object at exit.
QIcon stopIcon(const QColor &tint)
{
    struct Drawn
    {
        QRgb tint = 0;
        // Tells an empty cache from one drawn for a fully transparent black tint, whose value is
        // also 0.
        bool drawn = false;
        QIcon icon;
    };
    static auto *cache = new Drawn;
    // The cache holds one entry: a different tint redraws the icon and replaces the previous one.
    // Buttons that already took the old icon keep their own copy.
    if (!cache->drawn || cache->tint != tint.rgba()) {
        cache->tint = tint.rgba();
        cache->drawn = true;
        cache->icon = tintedActionIcon(tint, iconStop(tint));
    }
    return cache->icon;
}

} // namespace

namespace ChatRowWidgets {

// Starts from the widget's current font, so family and weight stay and only the size changes. Qt
// accepts only sizes above zero here.
void setFontPixelSize(QWidget *widget, int px)
{
    QFont font = widget->font();
    font.setPixelSize(px);
    widget->setFont(font);
}

// Builds the frame, header and chevron shared by expandable rows, but places neither the header in
// the row's layout nor the chevron in the header's. The caller must add both, which lets it choose
// what stands around them.
GlassRow makeGlassRow(QWidget *parent, const QString &rowName, const QString &headerName,
                      const QString &chevronName)
{
    GlassRow parts;
    parts.row = new QFrame(parent);
    parts.row->setObjectName(rowName);
    parts.row->setAttribute(Qt::WA_StyledBackground);
    // Makes Qt repaint the frame when the pointer enters or leaves, which hover rules in a style
    // sheet depend on.
    parts.row->setAttribute(Qt::WA_Hover);
    parts.layout = new QVBoxLayout(parts.row);
    parts.layout->setContentsMargins(0, 0, 0, 0);
    parts.layout->setSpacing(0);

    parts.header = new QWidget(parts.row);
    parts.header->setObjectName(headerName);
    parts.header->setAttribute(Qt::WA_Hover);
    parts.headerLayout = new QHBoxLayout(parts.header);
    parts.headerLayout->setContentsMargins(0, 1, 0, 1);
    parts.headerLayout->setSpacing(4);

    parts.chevron = new QToolButton(parts.header);
    parts.chevron->setObjectName(chevronName);
    parts.chevron->setAutoRaise(true);
    parts.chevron->setFocusPolicy(Qt::NoFocus);
    parts.chevron->setCursor(Qt::PointingHandCursor);
    // Matches a body that starts hidden; setToolExpanded swaps the glyph from then on.
    parts.chevron->setText(kCollapsedGlyph);
    // Faded rather than hidden, so it keeps its place in the header.
    auto *opacity = new QGraphicsOpacityEffect(parts.chevron);
    opacity->setOpacity(0.0);
    parts.chevron->setGraphicsEffect(opacity);
    return parts;
}

} // namespace ChatRowWidgets

// Builds the widget tree once and leaves all content to fillToolRow. The object names set here are
// how the later methods find the parts again, so renaming one breaks those lookups as well as any
// style rule that uses it.
QFrame *ChatTranscriptView::makeToolRow(const Item &item)
{
    const GlassRow parts = makeGlassRow(contentParent(), QStringLiteral("chatToolRow"),
                                        QStringLiteral("chatToolHeader"),
                                        QStringLiteral("chatToolChevron"));
    QFrame *row = parts.row;
    QVBoxLayout *rowLayout = parts.layout;
    QWidget *header = parts.header;
    QHBoxLayout *headerLayout = parts.headerLayout;
    QToolButton *chevron = parts.chevron;

    auto *verb = new ShimmerLabel(themeManager, header);
    verb->setObjectName(QStringLiteral("chatToolVerb"));
    setFontPixelSize(verb, 13);
    // Read after the pixel size is set, so the detail label gets the same 13 pixel font as the
    // verb.
    const QFont verbFont = verb->font();

    auto *detail = new QLabel(header);
    detail->setObjectName(QStringLiteral("chatToolDetail"));
    detail->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // With external opening off, QLabel emits linkActivated instead of handing the link to the
    // desktop, and the row can turn it into citationClicked.
    detail->setOpenExternalLinks(false);
    detail->setWordWrap(false);
    detail->setFont(verbFont);

    // The subagent parts (dot, chip, state text, stop button) go in with the first fill of
    // a Task row (ensureSubagentParts): most rows never need them.
    headerLayout->addWidget(chevron, 0, Qt::AlignVCenter);
    headerLayout->addWidget(verb, 0, Qt::AlignVCenter);
    headerLayout->addWidget(detail, 1, Qt::AlignVCenter);
    // Subagent rows hide the detail label; the chip and state text then keep their width.
    headerLayout->addStretch(0);

    auto *body = new QWidget(row);
    body->setObjectName(QStringLiteral("chatToolBody"));
    // A new row starts collapsed. The fill that follows may still open the body.
    body->hide();
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 4, 0, 4);
    bodyLayout->setSpacing(6);

    auto *nested = new QLabel(body);
    nested->setObjectName(QStringLiteral("chatToolNested"));
    nested->setTextFormat(Qt::RichText);
    nested->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    nested->setOpenExternalLinks(false);
    nested->setWordWrap(true);
    setFontPixelSize(nested, 13);
    nested->hide();

    auto *quote = new QLabel(body);
    quote->setObjectName(QStringLiteral("chatSubagentQuote"));
    quote->setWordWrap(true);
    quote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    quote->hide();

    // The terminal and the preview come between the quote and the file list once the row
    // needs them (ensureToolTerminal, ensureToolPreview): most rows never do.
    auto *files = new QLabel(body);
    files->setObjectName(QStringLiteral("chatToolFiles"));
    files->setTextFormat(Qt::RichText);
    files->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    files->setOpenExternalLinks(false);
    files->hide();

    auto *cards = new QWidget(body);
    cards->setObjectName(QStringLiteral("chatToolCards"));
    auto *cardsLayout = new QVBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(6);
    cards->hide();

    // The casts give the braced list a single element type, without which the loop does not
    // compile. The order here is the order from top to bottom, and insertIntoToolBody later places
    // the terminal and preview relative to it.
    for (QWidget *child : {static_cast<QWidget *>(nested), static_cast<QWidget *>(quote),
                           static_cast<QWidget *>(files), cards})
        bodyLayout->addWidget(child);

    rowLayout->addWidget(header);
    rowLayout->addWidget(body);

    const auto emitLink = [this](const QString &link) {
        emit citationClicked(QUrl(link, QUrl::TolerantMode));
    };
    connect(nested, &QLabel::linkActivated, this, emitLink);
    connect(files, &QLabel::linkActivated, this, emitLink);
    // isVisibleTo(row) asks whether the body would show if the row did, so the toggle does not
    // depend on whether the row itself is on screen.
    connect(chevron, &QToolButton::clicked, this, [this, row, body] {
        setToolExpanded(row, !body->isVisibleTo(row), true);
    });
    // The view's own event filter gets the events of these four widgets before they do, since the
    // row has no class of its own to handle them.
    for (QWidget *watched : {static_cast<QWidget *>(header), static_cast<QWidget *>(row),
                             static_cast<QWidget *>(verb), static_cast<QWidget *>(detail)})
        watched->installEventFilter(this);

    // Must come after the whole tree is built, because the fill finds each part by name and passes
    // over those it does not find.
    fillToolRow(row, item);
    return row;
}

namespace {

// Puts `widget` into the row's body right after the first of `after` that is there.
void insertIntoToolBody(QWidget *body, QWidget *widget, std::initializer_list<const char *> after)
{
    auto *box = qobject_cast<QBoxLayout *>(body->layout());
    if (!box)
        return;
    // With none of the named widgets present, the new one goes to the top of the body.
    int at = 0;
    for (const char *name : after) {
        // Names are tried in the given order and the first hit wins. With nested text at 0, quote
        // at 1 and files at 2, a terminal listed after the quote lands at 2 and pushes the files
        // to 3. A preview made next finds the terminal at 2 and lands at 3; without a terminal it
        // falls back to the quote and lands at 2.
        if (QWidget *there = body->findChild<QWidget *>(QLatin1String(name), Qt::FindDirectChildrenOnly)) {
            if (const int index = box->indexOf(there); index >= 0) {
                at = index + 1;
                break;
            }
        }
    }
    box->insertWidget(at, widget);
}

} // namespace

// Returns the row's terminal, making it on first use and reusing it afterwards. The result is null
// when the row is null or has no tool body, so callers have to check it.
QPlainTextEdit *ChatTranscriptView::ensureToolTerminal(QWidget *row, const ThemeManager *theme)
{
    QWidget *body = row ? row->findChild<QWidget *>(QStringLiteral("chatToolBody")) : nullptr;
    if (!body)
        return nullptr;
    if (auto *terminal = body->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal")))
        return terminal;
    auto *terminal = new ChatToolTerminal(theme, body);
    terminal->setMaximumHeight(180);
    // Stays hidden until a caller has something to show, because a child that is not hidden counts
    // as content when fillToolRow decides whether the row can expand.
    terminal->hide();
    insertIntoToolBody(body, terminal, {"chatSubagentQuote", "chatToolNested"});
    return terminal;
}

// Works like ensureToolTerminal: one preview per row, made on demand, hidden at first, and null
// when there is no tool body.
QTextBrowser *ChatTranscriptView::ensureToolPreview(QWidget *row)
{
    QWidget *body = row ? row->findChild<QWidget *>(QStringLiteral("chatToolBody")) : nullptr;
    if (!body)
        return nullptr;
    if (auto *preview = body->findChild<QTextBrowser *>(QStringLiteral("chatToolPreview")))
        return preview;
    auto *preview = new QTextBrowser(body);
    preview->setObjectName(QStringLiteral("chatToolPreview"));
    // Diffs and code excerpts keep their left-to-right order in a right-to-left interface.
    preview->setLayoutDirection(Qt::LeftToRight);
    preview->setOpenExternalLinks(false);
    // Keeps the browser from navigating to a clicked link and replacing the excerpt. Its
    // anchorClicked signal is still emitted.
    preview->setOpenLinks(false);
    preview->setFrameShape(QFrame::NoFrame);
    preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    preview->setFocusPolicy(Qt::NoFocus);
    preview->hide();
    // Runs only when the preview is created, so a later fill that reuses the preview does not wire
    // it a second time.
    wireBrowser(preview);
    insertIntoToolBody(body, preview, {"chatToolTerminal", "chatSubagentQuote", "chatToolNested"});
    return preview;
}

void ChatTranscriptView::updateToolRow(QWidget *row, const Item &item)
{
    fillToolRow(row, item);
}

// Refills the tool rows that have widgets from their stored items, which runs the translated texts
// of fillToolRow again in the current language.
void ChatTranscriptView::retranslateRows()
{
    // Rows without widgets say their words when they are made again.
    for (const Item &item : std::as_const(items)) {
        if (item.kind == Tool && item.widget)
            updateToolRow(item.widget, item);
    }
}

// Fits the row's text views to their content, then tells the layouts that the size hints changed.
// The inner widgets come first, since the body's hint is built from theirs.
void ChatTranscriptView::refitToolRow(QWidget *row)
{
    if (!row)
        return;
    const auto browsers = row->findChildren<QTextBrowser *>();
    for (QTextBrowser *browser : browsers) {
        // isVisible is false while any ancestor is hidden, so the views of a collapsed body are
        // skipped. That is why setToolExpanded shows the body before it calls this.
        if (browser->isVisible())
            fitBrowser(browser);
    }
    if (auto *terminal = row->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
        terminal && terminal->isVisible())
        fitTerminal(terminal);
    if (QWidget *body = row->findChild<QWidget *>(QStringLiteral("chatToolBody")))
        body->updateGeometry();
    row->updateGeometry();
    scheduleWindowSync();
}

// Derives the chevron's opacity from the body's hidden flag and the row's "expandable" and
// "glassHover" properties. It keeps no state of its own, so it has to be called after any of these
// change. Tool rows and thinking rows share it; a row with another name is left alone.
void ChatTranscriptView::syncGlassChevron(QWidget *row)
{
    if (!row)
        return;
    QString chevronName;
    QString bodyName;
    if (row->objectName() == QLatin1String("chatToolRow")) {
        chevronName = QStringLiteral("chatToolChevron");
        bodyName = QStringLiteral("chatToolBody");
    } else if (row->objectName() == QLatin1String("chatThinkRow")) {
        chevronName = QStringLiteral("chatThinkChevron");
        bodyName = QStringLiteral("chatThinkBody");
    } else {
        return;
    }
    auto *chevron = row->findChild<QToolButton *>(chevronName);
    if (!chevron)
        return;
    const QWidget *body = row->findChild<QWidget *>(bodyName);
    // isHidden reflects the body's own flag, so an open body counts as expanded even while the
    // transcript around it is not on screen.
    const bool expanded = body && !body->isHidden();
    // An open body keeps the chevron visible without hover, so it can be closed again. A collapsed
    // row that is expandable but not hovered gets opacity 0.0, and hovering it gives 1.0.
    const bool show = expanded
                      || (row->property("expandable").toBool() && row->property("glassHover").toBool());
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(chevron->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(chevron);
        chevron->setGraphicsEffect(effect);
    }
    effect->setOpacity(show ? 1.0 : 0.0);
}

// Opens or closes a row's body, at once or through an animation of its maximum height. The glyph
// changes at the start in both cases, while the chevron's opacity follows the body's hidden flag
// and so changes only when that flag does.
void ChatTranscriptView::setToolExpanded(QWidget *row, bool expanded, bool animated)
{
    if (!row)
        return;
    QWidget *body = row->findChild<QWidget *>(QStringLiteral("chatToolBody"));
    if (!body)
        return;
    if (auto *chevron = row->findChild<QToolButton *>(QStringLiteral("chatToolChevron")))
        chevron->setText(expanded ? kExpandedGlyph : kCollapsedGlyph);

    if (!animated || !motionEnabled) {
        // Lifts any height limit first, so a body shown without animation gets its full height.
        body->setMaximumHeight(kMaxWidgetSize);
        body->setVisible(expanded);
        if (expanded)
            refitToolRow(row);
        syncGlassChevron(row);
        return;
    }

    // One animation per body: a new request replaces the running one.
    const auto running = body->findChildren<QPropertyAnimation *>(QStringLiteral("chatExpandAnim"),
                                                                 Qt::FindDirectChildrenOnly);
    for (QPropertyAnimation *old : running) {
        // Disconnected before stopping, so the replaced animation can no longer run its finished
        // handler. The handler of a collapse would hide a body that is now being opened.
        QObject::disconnect(old, nullptr, this, nullptr);
        old->stop();
        // Stopping only schedules the deletion. Deleting here removes the animation from the
        // body's children at once, and Qt drops the pending event along with the object.
        delete old;
    }
    // The body owns the animation, so destroying the row ends it, and the finished handlers that
    // capture the row and body cannot run on deleted widgets.
    auto *animation = new QPropertyAnimation(body, "maximumHeight", body);
    animation->setObjectName(QStringLiteral("chatExpandAnim"));
    if (!expanded) {
        animation->setDuration(130);
        // Starts from the present height, so a collapse that interrupts an opening continues from
        // there: a body stopped at 60 of 200 pixels shrinks from 60, without jumping to 200 first.
        animation->setStartValue(std::max(0, body->height()));
        animation->setEndValue(0);
        animation->setEasingCurve(QEasingCurve::InCubic);
        connect(animation, &QPropertyAnimation::finished, this, [this, row, body] {
            body->hide();
            // Once hidden, the body gets its limit lifted again; otherwise the final value of 0
            // would keep it flat the next time it is shown.
            body->setMaximumHeight(kMaxWidgetSize);
            // Comes after hide(), because the chevron stays lit for as long as the body is not
            // hidden.
            syncGlassChevron(row);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    // The order matters: the body is shown and unlimited while refitToolRow fits its views, then
    // measured, and only then clamped to 0 for the animation. Measuring a hidden or clamped body
    // would give a target that ignores the fitted content.
    body->show();
    body->setMaximumHeight(kMaxWidgetSize);
    refitToolRow(row);
    // Takes the largest of both hints and 24 pixels. Hints of 140 and 90 give 140, while a nearly
    // empty body with hints of 10 and 0 still opens to 24.
    const int target = std::max({body->sizeHint().height(), body->minimumSizeHint().height(), 24});
    body->setMaximumHeight(0);
    animation->setDuration(150);
    animation->setStartValue(0);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, this, [this, row, body] {
        // The target was measured before the animation ran. Lifting the limit lets the body grow
        // with content that arrives later, such as more terminal output.
        body->setMaximumHeight(kMaxWidgetSize);
        refitToolRow(row);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // The body is already shown, so the chevron lights up when the opening starts and does not
    // wait for it to finish.
    syncGlassChevron(row);
}

// Adds the parts only Task rows use to a header built by makeToolRow. The dot marks the whole set
// as present, so further calls return early and the stop button is connected once. If the header
// layout, verb or detail is missing, nothing is added.
void ChatTranscriptView::ensureSubagentParts(QWidget *row)
{
    auto *header = row ? row->findChild<QWidget *>(QStringLiteral("chatToolHeader")) : nullptr;
    auto *headerLayout = header ? qobject_cast<QHBoxLayout *>(header->layout()) : nullptr;
    auto *verb = row ? row->findChild<ShimmerLabel *>(QStringLiteral("chatToolVerb")) : nullptr;
    auto *detail = row ? row->findChild<QLabel *>(QStringLiteral("chatToolDetail")) : nullptr;
    if (!headerLayout || !verb || !detail
        || row->findChild<QWidget *>(QStringLiteral("chatSubagentDot")))
        return;
    const QFont verbFont = verb->font();

    // A label, so the theme's dot rules (written for labels) reach it.
    auto *dot = new QLabel(header);
    dot->setObjectName(QStringLiteral("chatSubagentDot"));
    dot->setFixedSize(8, 8);
    dot->setAttribute(Qt::WA_StyledBackground);
    dot->hide();

    QLabel *chip = makeHeaderLabel(header, "chatSubagentChip", verbFont);
    auto *status = new ShimmerLabel(themeManager, header);
    status->setObjectName(QStringLiteral("chatSubagentStatus"));
    status->setFont(verbFont);
    status->hide();
    // With the Maximum policy, chip and state text may shrink but never grow past their size hint,
    // so spare header width does not spread them apart.
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    auto *cancel = new QToolButton(header);
    cancel->setObjectName(QStringLiteral("chatToolCancel"));
    cancel->setAutoRaise(true);
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setIcon(stopIcon(brand().textMuted));
    cancel->setIconSize(QSize(14, 14));
    cancel->setFixedSize(18, 18);
    cancel->setToolTip(tr("Stop subagent"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->hide();

    // In the header: chevron, dot, verb, chip, state text, detail, stop button.
    headerLayout->insertWidget(headerLayout->indexOf(verb), dot, 0, Qt::AlignVCenter);
    // Each position is looked up anew because every insertion shifts what follows. From chevron 0,
    // verb 1, detail 2, the dot takes 1 and moves the verb to 2; the chip then goes to 3, the
    // state text to 4, and the stop button to 6, after the detail at 5.
    headerLayout->insertWidget(headerLayout->indexOf(verb) + 1, chip, 0, Qt::AlignVCenter);
    headerLayout->insertWidget(headerLayout->indexOf(chip) + 1, status, 0, Qt::AlignVCenter);
    headerLayout->insertWidget(headerLayout->indexOf(detail) + 1, cancel, 0, Qt::AlignVCenter);

    // The task id is read from the row at the moment of the click, so the button acts on the task
    // of the latest fill. A row without an id emits nothing.
    connect(cancel, &QToolButton::clicked, this, [this, row] {
        const QString child = row->property("childTaskId").toString();
        if (!child.isEmpty())
            emit cancelChildTaskRequested(child);
    });
}

// Brings an existing row in line with its item, both for new rows and for updates. It runs
// repeatedly on the same widgets, so each step either overwrites or clears what an earlier fill
// left. The header comes first, then one of the body fillers, and last the properties that depend
// on what that filler showed.
void ChatTranscriptView::fillToolRow(QWidget *row, const Item &item)
{
    if (!row)
        return;
    // Runs before the lookups below, so a Task row finds its dot, chip, state text and stop button
    // in this same fill. The comparison ignores case, and an empty title counts as "tool".
    if ((item.title.isEmpty() ? QStringLiteral("tool") : item.title)
            .compare(QLatin1String("Task"), Qt::CaseInsensitive)
        == 0)
        ensureSubagentParts(row);
    // 1. The tree, looked up anew each fill.
    auto *dot = row->findChild<QWidget *>(QStringLiteral("chatSubagentDot"));
    // Rows that were never filled as a Task have no dot, chip, status or stop button. Those
    // lookups give null, which is why the steps below test each pointer.
    auto *verb = row->findChild<ShimmerLabel *>(QStringLiteral("chatToolVerb"));
    auto *chip = row->findChild<QLabel *>(QStringLiteral("chatSubagentChip"));
    auto *status = row->findChild<ShimmerLabel *>(QStringLiteral("chatSubagentStatus"));
    auto *detail = row->findChild<QLabel *>(QStringLiteral("chatToolDetail"));
    auto *cancel = row->findChild<QToolButton *>(QStringLiteral("chatToolCancel"));
    auto *body = row->findChild<QWidget *>(QStringLiteral("chatToolBody"));
    auto *nested = row->findChild<QLabel *>(QStringLiteral("chatToolNested"));
    auto *quote = row->findChild<QLabel *>(QStringLiteral("chatSubagentQuote"));
    auto *files = row->findChild<QLabel *>(QStringLiteral("chatToolFiles"));
    auto *cards = row->findChild<QWidget *>(QStringLiteral("chatToolCards"));

    // 2. What the item says. The arguments are parsed once here.
    const QString name = item.title.isEmpty() ? QStringLiteral("tool") : item.title;
    const QJsonObject &payload = item.payload;
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    const QJsonObject args = argsOf(payload);
    // A call still running counts as ok, and so does a finished one whose payload carries no "ok"
    // value. Only an explicit false on a finished call leads to the failure branches.
    const bool ok = item.done ? payload.value(QStringLiteral("ok")).toBool(true) : true;
    const QString error = payload.value(QStringLiteral("error_message")).toString();
    const QString headline = toolHeadline(name, payload, item.done);
    const QString path = payloadPath(payload);

    // 3. The subagent's task and conversation.
    const QString childTaskId = payload.value(QStringLiteral("child_task_id")).isString()
                                    ? payload.value(QStringLiteral("child_task_id")).toString()
                                    : data.value(QStringLiteral("task_id")).toString();
    // The first source that holds a string wins, even an empty one: the payload's child id, then
    // the one inside "data", then the "conversation_id" of "data". With none of them the result is
    // empty.
    QString childConversationId;
    if (payload.value(QStringLiteral("child_conversation_id")).isString())
        childConversationId = payload.value(QStringLiteral("child_conversation_id")).toString();
    else if (data.value(QStringLiteral("child_conversation_id")).isString())
        childConversationId = data.value(QStringLiteral("child_conversation_id")).toString();
    else
        childConversationId = data.value(QStringLiteral("conversation_id")).toString();
    // Kept on the row because handlers get the row and not the item; the stop button reads its
    // task id from here.
    row->setProperty("childTaskId", childTaskId);
    row->setProperty("childConversationId", childConversationId);

    // 4. A Task row's status.
    const bool subagent = name.compare(QLatin1String("Task"), Qt::CaseInsensitive) == 0;
    SubagentStatus::Result result;
    if (subagent)
        result = SubagentStatus::evaluate(subagentInputFor(item));
    // Stays false for rows that are not Tasks. A Task can be stopped only if its evaluated status
    // offers the "stop" action.
    bool canStop = false;
    if (subagent) {
        for (const SubagentStatus::Action &action : std::as_const(result.actions))
            canStop = canStop || action.id == QLatin1String("stop");
    }
    row->setProperty("subagentCanStop", canStop);

    // 5. Stop button.
    if (cancel)
        cancel->setEnabled(canStop);
    // Receives only the row, so the "subagentCanStop" property has to be set before this call.
    syncSubagentActions(row);

    // 6. Dot.
    if (dot) {
        dot->setVisible(subagent);
        const QString state = subagent ? QLatin1String(SubagentStatus::indicatorToken(result.indicator))
                                       : QStringLiteral("idle");
        const bool muted = subagent && result.muted;
        // Compares with what the dot already carries, so an unchanged status costs no repolish. A
        // set "unread" flag also counts as a change and is cleared.
        if (dot->property("state").toString() != state || dot->property("muted").toBool() != muted
            || dot->property("unread").toBool()) {
            dot->setProperty("state", state);
            dot->setProperty("muted", muted);
            dot->setProperty("unread", false);
            repolish(dot);
        }
        // Removes and deletes the graphics effect once the item no longer runs, so the dot is
        // drawn at full strength again.
        if (!item.running && dot->graphicsEffect())
            dot->setGraphicsEffect(nullptr);
    }

    // 7. Verb.
    if (verb) {
        QString verbText = subagent ? result.title : QString();
        if (!subagent) {
            // clusteredVerb takes an item, so a call without a title is passed as a copy carrying
            // the fallback name. The stored item stays untouched.
            if (item.title.isEmpty()) {
                Item named = item;
                named.title = name;
                verbText = clusteredVerb(named);
            } else {
                verbText = clusteredVerb(item);
            }
        }
        verb->setText(verbText);
        // Only one label per row shimmers: the verb on ordinary rows, the state text on Task rows.
        verb->setShimmering(item.running && !subagent);
        const bool opens = subagent && !result.noTranscript;
        verb->setCursor(opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
        verb->setToolTip(opens ? tr("Open subagent transcript") : QString());
    }

    // 8. Status label.
    if (status) {
        status->setVisible(subagent);
        if (!subagent) {
            status->setShimmering(false);
        } else {
            status->setText(result.label);
            status->setShimmering(result.shimmer);
            setStyleProperty(status, "color", QString::fromLatin1(SubagentStatus::colorToken(result.color)));
            // JSON numbers are doubles, hence the conversion. A missing duration becomes 0 and
            // leaves the tooltip as the headline alone, while 1500 on a finished call appends
            // "1500 ms".
            const qint64 duration = qint64(data.value(QStringLiteral("duration_ms")).toDouble());
            status->setToolTip(item.done && duration > 0 ? tr("%1 · %2 ms").arg(headline).arg(duration)
                                                         : headline);
        }
    }

    // 9. Chip.
    if (chip) {
        chip->setVisible(subagent && result.chip.visible);
        chip->setText(result.chip.text);
        chip->setToolTip(result.chip.tooltip);
    }

    // 10. Quote; the body may show it again.
    if (quote) {
        quote->hide();
        quote->clear();
    }

    // 11. Detail label: connected only while it shows a link, so a click emits once.
    if (detail) {
        // Drops only signal connections to the view. The event filter installed by makeToolRow is
        // not one and stays.
        QObject::disconnect(detail, nullptr, this, nullptr);
        detail->setVisible(!subagent);
        if (subagent) {
            detail->clear();
        } else if (!ok) {
            // Error text is shown as plain text, so angle brackets in it are not taken for markup.
            // The label gets one line of limited length and the tooltip the full message.
            detail->setTextFormat(Qt::PlainText);
            detail->setText(error.isEmpty() ? tr("failed") : truncateOneLine(error, 80));
            detail->setToolTip(error);
        } else if (item.clustered.size() > 1) {
            // Starts from the number of merged calls. For searches, the files they found are shown
            // instead if there are any: three searches with 4, 0 and 2 files give 6, while three
            // that found nothing keep the count of 3.
            int count = int(item.clustered.size());
            if (isSearchTool(name)) {
                int sum = 0;
                for (const QJsonObject &member : item.clustered)
                    sum += searchFileCount(member);
                if (sum > 0)
                    count = sum;
            }
            detail->setTextFormat(Qt::PlainText);
            detail->setText(tr("%n file(s)", nullptr, count));
            detail->setToolTip(QString());
        } else if (!path.isEmpty() && (isReadTool(name) || isEditTool(name) || isDeleteTool(name))) {
            // Only a read has a line span. For edits and deletions the span stays empty, and the
            // tooltip is then the bare path.
            const ReadSpan span = isReadTool(name) ? readSpanOf(payload) : ReadSpan();
            detail->setTextFormat(Qt::RichText);
            detail->setText(fileLinkHtml(path, span, brand().textSecondary));
            const QString label = span.label();
            detail->setToolTip(label.isEmpty() ? path : path + QLatin1Char(' ') + label);
            connect(detail, &QLabel::linkActivated, this, [this](const QString &link) {
                emit citationClicked(QUrl(link, QUrl::TolerantMode));
            });
        } else if (!item.done && (isShellTool(name) || isAwaitTool(name))) {
            detail->setTextFormat(Qt::PlainText);
            const qint64 block = qint64(args.value(QStringLiteral("block_until_ms")).toDouble());
            // Counts down the time left of the requested wait: with 30000 ms asked for and 12000
            // ms gone, 18000 is formatted. The value turns negative once the wait is overdue.
            // Without a wait or a start time, the headline stands in.
            if (block > 0 && item.startedMs > 0)
                detail->setText(formatWaitingUp(block - (nowMs() - item.startedMs)));
            else
                detail->setText(headline);
            detail->setToolTip(headline);
        } else {
            detail->setTextFormat(Qt::PlainText);
            detail->setText(headline);
            detail->setToolTip(headline);
        }
    }

    // 12. Cards from the previous fill go.
    if (cards && cards->layout()) {
        while (QLayoutItem *child = cards->layout()->takeAt(0)) {
            if (QWidget *w = child->widget()) {
                // deleteLater keeps the card alive until control returns to the event loop. Hiding
                // it now prevents old cards from showing beside the new ones until then.
                w->hide();
                w->deleteLater();
            }
            delete child;
        }
    }

    // 13. Body and outcome.
    enum Outcome { RunningOutcome, FailedOutcome, SubagentOutcome, DoneOutcome };
    Outcome outcome;
    // The order decides the case: a running call is never judged by its result, and a failed Task
    // shows its error and not its transcript. A successful Task takes the subagent body only if it
    // has progress, shell output or a final text that is not just whitespace; otherwise it is
    // filled like any finished tool.
    if (!item.done) {
        outcome = RunningOutcome;
        fillRunningBody(row, item);
    } else if (!ok) {
        outcome = FailedOutcome;
        fillFailedBody(row, item);
    } else if (subagent
               && (!payload.value(QStringLiteral("nested_progress")).toArray().isEmpty()
                   || !payload.value(QStringLiteral("nested_shell_output")).toString().isEmpty()
                   || !data.value(QStringLiteral("final_text")).toString().trimmed().isEmpty())) {
        outcome = SubagentOutcome;
        fillSubagentResultBody(row, item);
    } else {
        outcome = DoneOutcome;
        fillFinishedBody(row, item);
    }

    // 14. Properties of the outcome. The body made its terminal or preview if it needed one.
    const auto *terminal = row->findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
    const auto *preview = row->findChild<QTextBrowser *>(QStringLiteral("chatToolPreview"));
    // Despite its name this only tests. It reads the widget's own hidden flag, so content prepared
    // inside a collapsed body counts, and a null pointer counts as absent.
    const auto setVisible = [](const QWidget *w) { return w && !w->isHidden(); };
    const bool bodyOpen = setVisible(body);
    // Failed calls and subagent results keep this value. The running and done cases narrow it to
    // rows that are open or have something to show.
    bool expandable = true;
    QString state;
    switch (outcome) {
    case RunningOutcome:
        state = QStringLiteral("run");
        // Considers only the body, terminal, cards and nested text, so a running call with none of
        // them offers no chevron.
        expandable = bodyOpen || setVisible(terminal) || setVisible(cards) || setVisible(nested);
        break;
    case FailedOutcome:
        state = QStringLiteral("err");
        break;
    case SubagentOutcome:
        state = QStringLiteral("ok");
        break;
    case DoneOutcome:
        state = QStringLiteral("done");
        expandable = bodyOpen || setVisible(terminal) || setVisible(preview) || setVisible(cards)
                     || setVisible(files) || setVisible(nested) || setVisible(quote);
        break;
    }
    const bool running = outcome == RunningOutcome;
    // On the first fill the "state" property reads as empty and differs, so the row is polished
    // once; later fills polish it only when the outcome changes.
    if (row->property("state").toString() != state || row->property("running").toBool() != running) {
        row->setProperty("state", state);
        row->setProperty("running", running);
        repolish(row);
    }
    if (running)
        startBusyMotion();
    // Set before syncGlassChevron, which reads it to decide whether hovering reveals the chevron.
    row->setProperty("expandable", expandable);
    row->setCursor(expandable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    syncGlassChevron(row);
}
