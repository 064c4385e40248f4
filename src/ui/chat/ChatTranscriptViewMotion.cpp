// Motion, theming and pointer routing of the transcript.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/workbench/BrandPalette.h"

#include <QBoxLayout>
#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QGraphicsOpacityEffect>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Animates, recolours and routes input for transcript rows that already exist as widgets.
// startBusyMotion starts two drivers, a repeating timer and a looping animation of the
// spinnerOpacity property; both read the shared items list, and tickSpinners shuts them down once
// no live row is left. A theme change walks the same list and either restyles a row in place or
// swaps in a rebuilt one. Hover and clicks arrive through eventFilter, which finds the row around
// a widget by object name and keeps its state in dynamic properties on the row.
constexpr double kPulseLow = 0.28;
constexpr double kPulseHigh = 1.0;

// Repeated calls change the opacity effect already on the widget instead of building a new one for
// each step. A widget owns its graphics effect, and installing another deletes the first, so an
// effect of a different kind would be replaced here.
void setWidgetOpacity(QWidget *widget, double opacity)
{
    if (!widget)
        return;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// The nearest widget, from `widget` up through its parents, named one of `names`.
QWidget *nearestNamed(QWidget *widget, std::initializer_list<QLatin1String> names)
{
    for (QWidget *at = widget; at; at = at->parentWidget()) {
        const QString name = at->objectName();
        for (QLatin1String wanted : names) {
            if (name == wanted)
                return at;
        }
    }
    return nullptr;
}

// Tests geometry alone: the cursor's screen position, mapped into the widget, against its
// rectangle. A child under the cursor therefore still counts as inside, which a Leave event by
// itself does not tell. The widget must not be null.
bool pointerInside(const QWidget *widget)
{
    return widget->rect().contains(widget->mapFromGlobal(QCursor::pos()));
}

void setGlassHover(QWidget *row, bool on)
{
    // Style sheet rules that select on a dynamic property are not re-evaluated when the property
    // changes, so the style has to be taken off and put back on.
    row->setProperty("glassHover", on);
    row->style()->unpolish(row);
    row->style()->polish(row);
    row->update();
}

} // namespace

// Takes a new row from transparent to opaque in 140 ms. With motion off no effect is installed, so
// the row simply shows at full opacity.
void ChatTranscriptView::fadeIn(QWidget *widget)
{
    if (!motionEnabled || !widget)
        return;
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    // Parented to the effect, the animation goes away with it if another effect replaces this one
    // before the fade ends.
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(140);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The widget is the context: a row released mid-fade takes the handler with it.
    connect(animation, &QPropertyAnimation::finished, widget,
            [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Records the flag for later fades and hands it to the file-change cards of rows realised now.
// Released rows are not touched.
void ChatTranscriptView::setMotionEnabled(bool on)
{
    motionEnabled = on;
    for (const Item &item : std::as_const(items)) {
        if (!item.realized || !item.widget)
            continue;
        const auto cards = item.widget->findChildren<ChatFileChangeCard *>();
        for (ChatFileChangeCard *card : cards)
            card->motionEnabled = on;
    }
}

// May be called for each new live row: a timer or pulse that is already running is left alone, so
// the pulse does not jump back to its start. The caller need not stop anything, since tickSpinners
// does that.
void ChatTranscriptView::startBusyMotion()
{
    if (!spinnerTimer->isActive())
        spinnerTimer->start();
    ensureSpinnerPulse();
}

void ChatTranscriptView::ensureSpinnerPulse()
{
    if (!spinnerPulse) {
        // The animation finds its target by the name in this string, so renaming the property on
        // the view would break the pulse without a compile error.
        spinnerPulse = new QPropertyAnimation(this, "spinnerOpacity", this);
        spinnerPulse->setDuration(1100);
        spinnerPulse->setStartValue(kPulseLow);
        // One cycle runs from 0.28 to 1.0 at 550 ms and back to 0.28 at 1100 ms. The equal ends
        // let the endless loop wrap without a visible jump.
        spinnerPulse->setKeyValueAt(0.5, kPulseHigh);
        spinnerPulse->setEndValue(kPulseLow);
        spinnerPulse->setEasingCurve(QEasingCurve::InOutSine);
        spinnerPulse->setLoopCount(-1);
    }
    if (spinnerPulse->state() != QAbstractAnimation::Running)
        spinnerPulse->start();
}

void ChatTranscriptView::setSpinnerOpacity(double opacity)
{
    const double clamped = std::clamp(opacity, kPulseLow, kPulseHigh);
    // The comparison spares the store alone. The rows are refreshed either way, so a dot that
    // appeared or stopped since the last step is still brought in line.
    if (!qFuzzyCompare(clamped, spinnerOpacity))
        spinnerOpacity = clamped;
    applySpinnerOpacity();
}

void ChatTranscriptView::applySpinnerOpacity()
{
    for (const Item &item : std::as_const(items)) {
        if (!item.widget)
            continue;
        QWidget *dot = item.widget->findChild<QWidget *>(QStringLiteral("chatSubagentDot"));
        if (!dot)
            continue;
        // isVisible is also false while a parent is hidden, so such a dot sheds its effect and
        // gets it back on a later pass. Dots of finished rows lose theirs the same way and are
        // drawn plainly again.
        if (item.running && item.kind == Tool && dot->isVisible())
            setWidgetOpacity(dot, spinnerOpacity);
        else if (dot->graphicsEffect())
            dot->setGraphicsEffect(nullptr);
    }
}

void ChatTranscriptView::stopSpinnerPulse()
{
    if (spinnerPulse && spinnerPulse->state() == QAbstractAnimation::Running)
        spinnerPulse->stop();
    // Full opacity is stored before the pass over the rows, so a dot still marked running ends up
    // solid rather than frozen at, say, 0.4.
    spinnerOpacity = 1.0;
    applySpinnerOpacity();
}

// One pass both refreshes waiting rows and decides whether the motion goes on. Running items
// without a widget do not count as live, so they cannot keep the timer going.
void ChatTranscriptView::tickSpinners()
{
    bool anyLive = false;
    for (const Item &item : std::as_const(items)) {
        if (!item.running || !item.widget)
            continue;
        anyLive = true;
        if (item.kind != Tool || !(isShellTool(item.title) || isAwaitTool(item.title)))
            continue;
        auto *detail = item.widget->findChild<QLabel *>(QStringLiteral("chatToolDetail"));
        if (!detail)
            continue;
        // The countdown of a call that waits, refreshed between fills.
        const qint64 block = qint64(ChatToolPayload::argsOf(item.payload)
                                        .value(QStringLiteral("block_until_ms"))
                                        .toDouble());
        // With block_until_ms at 30000 and a start 12000 ms ago, 18000 goes to formatWaitingUp. A
        // missing or non-numeric argument reads as 0 and leaves the label alone, as does an item
        // without a start time.
        if (block > 0 && item.startedMs > 0) {
            detail->setTextFormat(Qt::PlainText);
            detail->setText(formatWaitingUp(block - (nowMs() - item.startedMs)));
        }
    }
    if (anyLive) {
        ensureSpinnerPulse();
        applySpinnerOpacity();
    } else {
        // The motion ends itself here, so a row that goes live later has to pass through
        // startBusyMotion to bring the timer back.
        stopSpinnerPulse();
        spinnerTimer->stop();
    }
}

void ChatTranscriptView::applyThemeColors()
{
    // Released rows are rebuilt in the current theme when they are realised again, and so
    // are rows built for later and not laid out yet.
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).widget && deferredContent.contains(items.at(i).widget)) {
            unrealize(i);
            scheduleWindowSync();
        }
    }
    for (Item &item : items) {
        if (!item.realized || !item.widget)
            continue;
        switch (item.kind) {
        case Assistant:
            if (item.streaming) {
                const auto browsers = item.widget->findChildren<QTextBrowser *>(
                    QStringLiteral("chatAssistantBody"));
                for (QTextBrowser *browser : browsers) {
                    applyBrowserTheme(browser, themeManager);
                    // A reply still streaming is rendered again from its accumulated text in the
                    // same browser. The fit comes last because new HTML can change the height.
                    browser->setHtml(markdownToHtml(item.streamText, themeManager));
                    fitBrowser(browser);
                }
            } else if (item.holder) {
                // Code cards take their colours when built, so the whole block is rebuilt.
                QWidget *old = item.widget;
                QWidget *fresh = realizeContent(item);
                if (auto *box = qobject_cast<QBoxLayout *>(item.holder->layout())) {
                    // The position is read before the removal, after which indexOf would give -1.
                    // Reusing it keeps the block in its place among its siblings in the holder.
                    const int at = box->indexOf(old);
                    box->removeWidget(old);
                    if (at >= 0)
                        box->insertWidget(at, fresh);
                    else
                        box->addWidget(fresh);
                } else if (item.holder->layout()) {
                    item.holder->layout()->removeWidget(old);
                    item.holder->layout()->addWidget(fresh);
                }
                // deleteLater waits for the event loop, so the old widget is hidden now; otherwise
                // it would stay on screen outside the layout until then.
                old->hide();
                old->deleteLater();
                // Both pointers must move off the old widget, which is about to be destroyed
                // together with the browser inside it.
                item.widget = fresh;
                item.browser = fresh->findChild<QTextBrowser *>(QStringLiteral("chatAssistantBody"));
            }
            break;
        case Thinking:
            updateThinkingRow(item.widget, item);
            break;
        case Tool: {
            fillToolRow(item.widget, item);
            if (auto *terminal = item.widget->findChild<QPlainTextEdit *>(
                    QStringLiteral("chatToolTerminal"))) {
                const BrandPalette brand = this->brand();
                QPalette palette = terminal->palette();
                // setColor with a group changes that group alone, so each one is written;
                // otherwise the terminal would keep the old colours while disabled or in an
                // inactive window.
                for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                    palette.setColor(group, QPalette::Base, brand.inset);
                    palette.setColor(group, QPalette::Text, brand.text);
                    palette.setColor(group, QPalette::WindowText, brand.text);
                }
                terminal->setPalette(palette);
                terminal->viewport()->setPalette(palette);
            }
            const auto cards = item.widget->findChildren<ChatFileChangeCard *>();
            for (ChatFileChangeCard *card : cards)
                card->applyTheme();
            break;
        }
        case User:
            applyUserTheme(item.widget, item);
            break;
        default:
            // The application style sheet restyles the rest.
            break;
        }
    }
}

// Switches the code bodies that exist under the view now. Wrapped lines fit the width and need no
// horizontal bar; unwrapped ones get it when a line is too long.
void ChatTranscriptView::setCodeWordWrap(bool wrap)
{
    codeWordWrap = wrap;
    const auto bodies = findChildren<QPlainTextEdit *>(QStringLiteral("chatCodeBody"));
    for (QPlainTextEdit *body : bodies) {
        body->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        body->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
}

// Sees a watched widget's events before the widget does. Returning true ends the event here,
// returning false lets the widget have it, and a break passes it to the base class filter. The
// object names used for the lookup must match those set where the rows are built.
bool ChatTranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *widget = watched && watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
    if (!widget || !event)
        return QScrollArea::eventFilter(watched, event);

    const auto rowOf = [](QWidget *w) {
        return nearestNamed(w, {QLatin1String("chatToolRow"), QLatin1String("chatThinkRow")});
    };
    const auto wrapOf = [](QWidget *w) { return nearestNamed(w, {QLatin1String("chatUserWrap")}); };

    switch (event->type()) {
    case QEvent::Resize:
        if (auto *browser = qobject_cast<QTextBrowser *>(widget->parentWidget());
            browser && browser->viewport() == widget) {
            // A width change rewraps the text and calls for a new height. Height-only changes are
            // skipped, so a fit that alters the height does not set off another fit.
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->oldSize().width() != resize->size().width())
                fitBrowser(browser);
            break;
        }
        if (widget->objectName() == QLatin1String("chatUserBubble")) {
            if (QWidget *wrap = wrapOf(widget))
                positionUserActionOverlay(wrap);
        }
        break;
    case QEvent::Enter:
    case QEvent::HoverEnter:
        if (QWidget *wrap = wrapOf(widget))
            setUserActionsVisible(wrap, true);
        if (QWidget *row = rowOf(widget)) {
            // The hover property is set first because syncSubagentActions reads it to decide
            // whether the cancel button shows.
            setGlassHover(row, true);
            syncGlassChevron(row);
            syncSubagentActions(row);
        }
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        // Moving onto another part of the same wrap or row keeps the hover.
        if (QWidget *wrap = wrapOf(widget); wrap && !pointerInside(wrap))
            setUserActionsVisible(wrap, false);
        if (QWidget *row = rowOf(widget); row && !pointerInside(row)) {
            setGlassHover(row, false);
            syncGlassChevron(row);
            syncSubagentActions(row);
        }
        break;
    case QEvent::MouseButtonRelease: {
        // The cancel button sits inside the row and handles its own release. Without this exit the
        // same click would also fold or unfold the row.
        if (nearestNamed(widget, {QLatin1String("chatToolCancel")}))
            return false;
        // Tested before the row, so a click on a path inside a tool row opens the file and does
        // not toggle the body.
        const QVariant openPath = widget->property("openPath");
        if (openPath.isValid()) {
            emitFileOpen(openPath.toString());
            return true;
        }
        QWidget *row = rowOf(widget);
        if (!row)
            break;
        if (row->objectName() == QLatin1String("chatToolRow")) {
            const QString name = widget->objectName();
            const QVariant child = row->property("childConversationId");
            // Verb and detail act as a link when the row has a child conversation. Elsewhere on
            // the row, or without a child, the click goes on to the body toggle.
            if ((name == QLatin1String("chatToolVerb") || name == QLatin1String("chatToolDetail"))
                && !child.toString().isEmpty()) {
                emit openChildAgentRequested(child.toString());
                return true;
            }
            QWidget *body = row->findChild<QWidget *>(QStringLiteral("chatToolBody"));
            if (!body)
                return false;
            // isVisibleTo asks whether the body would show if the row did, so the answer holds
            // even while the row itself is hidden. An open body can always be folded, while
            // opening one needs the expandable property.
            if (body->isVisibleTo(row)) {
                setToolExpanded(row, false, true);
                return true;
            }
            if (row->property("expandable").toBool()) {
                setToolExpanded(row, true, true);
                return true;
            }
            return false;
        }
        QWidget *body = row->findChild<QWidget *>(QStringLiteral("chatThinkBody"));
        if (!body)
            break;
        // Does the same as the chevron's clicked handler in makeThinkingRow, which installs this
        // filter on the row, header and title but not on the chevron. With both active, one click
        // would flip the body twice and change nothing.
        const bool open = !body->isVisibleTo(row);
        body->setVisible(open);
        if (auto *chevron = row->findChild<QToolButton *>(QStringLiteral("chatThinkChevron")))
            chevron->setText(open ? QStringLiteral("⌄") : QStringLiteral("›"));
        syncGlassChevron(row);
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}
