/*
 * Shows one changed file as a card: a header with name, line counts and review buttons, above a
 * diff that folds. Construction, new previews and clicks lead to setExpanded, which has
 * applyBodyContent fill the body, measures the result and, if wanted, animates the body's maximum
 * height. Content has to be set before measuring, because the height comes from the children that
 * are shown. The review state is kept apart from folding and drives the buttons and the name's
 * suffix. Accepting, rejecting and opening are only signalled with the path; the card itself does
 * not touch the file.
 */
#include "ui/chat/ChatFileChangeCard.h"

#include "settings/PrefRuntime.h"
#include "ui/chat/ChatSlimDiffView.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/TextDiff.h"

#include <QEasingCurve>
#include <functional>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Qt's own upper limit for a widget's size; a body with this maximum height is free to take what
// its content needs.
constexpr int kMaxWidgetSize = 16777215;
// Up to this many lines the body has no button: 8 lines show none, 9 lines folded show "Show more
// · 9 lines".
constexpr int kPreviewLines = 8;
// stopBodyAnimation finds a running animation under the body by this name.
const char kAnimationName[] = "chatFileExpandAnim";

QString displayName(const QString &path)
{
    // A path that ends in a slash has no file name, so the whole path is shown instead of an empty
    // label.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QPushButton *makeFlatButton(QWidget *parent, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The line counts are taken from the diff text here and again in updatePreview, so they follow the
// text. The theme may be null; the card then does not repaint on theme changes.
ChatFileChangeCard::ChatFileChangeCard(ThemeManager *theme, const QString &path,
                                       const QString &diffText, Kind kind, QWidget *parent,
                                       bool pendingApply)
    : QFrame(parent)
    , path(path)
    , diffText(diffText)
    , kind(kind)
    , addedCount(TextDiff::addedLines(diffText))
    , removedCount(TextDiff::removedLines(diffText))
    , pendingApply(pendingApply)
{
    setObjectName(QStringLiteral("chatFileCard"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("chatFileHeader"));
    header->setCursor(Qt::PointingHandCursor);
    header->setFixedHeight(28);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 0, 6, 0);
    headerLayout->setSpacing(6);

    chevronButton = new QToolButton(header);
    chevronButton->setObjectName(QStringLiteral("chatFileChevron"));
    chevronButton->setAutoRaise(true);
    chevronButton->setFocusPolicy(Qt::NoFocus);
    chevronButton->setCursor(Qt::PointingHandCursor);
    setChevronGlyph(false);

    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("chatFileIcon"));
    // Offscreen platforms give null icons; the label then stays empty.
    const QIcon fileIcon = QFileIconProvider().icon(
        QFileInfo(path.isEmpty() ? QStringLiteral("file.txt") : path));
    if (!fileIcon.isNull())
        icon->setPixmap(fileIcon.pixmap(14, 14));
    icon->setFixedSize(14, 14);

    nameLabel = new QLabel(header);
    nameLabel->setObjectName(QStringLiteral("chatFileName"));
    // Plain text keeps a file name with characters such as "<" from being read as markup.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameLabel->setToolTip(path);
    composeName(false);

    addedLabel = new QLabel(header);
    addedLabel->setObjectName(QStringLiteral("chatFileStatsAdd"));
    removedLabel = new QLabel(header);
    removedLabel->setObjectName(QStringLiteral("chatFileStatsDel"));
    syncCounts();

    rejectButton = makeFlatButton(header, "chatFileReject", tr("Reject"));
    rejectButton->setToolTip(tr("Discard this staged edit"));
    acceptButton = makeFlatButton(header, "chatFileAccept", tr("Accept"));
    acceptButton->setToolTip(tr("Write this staged edit to disk"));

    headerLayout->addWidget(chevronButton);
    headerLayout->addWidget(icon);
    headerLayout->addWidget(nameLabel, 1);
    headerLayout->addWidget(addedLabel);
    headerLayout->addWidget(removedLabel);
    headerLayout->addWidget(rejectButton);
    headerLayout->addWidget(acceptButton);

    body = new QWidget(this);
    body->setObjectName(QStringLiteral("chatFileBody"));
    body->setMinimumSize(0, 0);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    body->setAttribute(Qt::WA_StyledBackground);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    slimDiff = new ChatSlimDiffView(theme, body);
    slimDiff->setVisible(kind != Deleted && !diffText.trimmed().isEmpty());
    showMoreButton = makeFlatButton(body, "chatDiffMore", QString());
    showMoreButton->hide();
    bodyLayout->addWidget(slimDiff);
    bodyLayout->addWidget(showMoreButton, 0, Qt::AlignLeft);

    layout->addWidget(header);
    layout->addWidget(body);

    // The member is read at the time of the click, so after updatePreview the new path is sent; a
    // bare "path" would name the constructor's parameter.
    connect(acceptButton, &QPushButton::clicked, this, [this] { emit acceptRequested(this->path); });
    connect(rejectButton, &QPushButton::clicked, this, [this] { emit rejectRequested(this->path); });
    connect(chevronButton, &QToolButton::clicked, this, [this] { setExpanded(!expanded, true); });
    connect(showMoreButton, &QPushButton::clicked, this, [this] { setExpanded(!expanded, true); });
    if (theme)
        connect(theme, &ThemeManager::effectiveThemeChanged, this,
                [this](bool) { applyTheme(); });
    // Plain widgets and labels have no clicked signal, so eventFilter handles the mouse for the
    // header and the name.
    header->installEventFilter(this);
    nameLabel->installEventFilter(this);

    syncReviewButtons();
    // Comes last because it fills and sizes the body, which needs the widgets above. The
    // preference decides whether the card starts open.
    setExpanded(PrefRuntime::forceViewZones(), false);
}

void ChatFileChangeCard::setChevronGlyph(bool open)
{
    if (chevronButton)
        chevronButton->setText(open ? QStringLiteral("\u2304") : QStringLiteral("\u203A"));
}

// Builds the text from the path each time, so suffixes do not pile up. An added "src/a.cpp" under
// review reads "a.cpp  ·  new  ·  review".
void ChatFileChangeCard::composeName(bool withReview)
{
    if (!nameLabel)
        return;
    QString text = displayName(path);
    if (kind == Added)
        text += QStringLiteral("  ·  new");
    else if (kind == Deleted)
        text += QStringLiteral("  ·  deleted");
    if (withReview)
        text += QStringLiteral("  ·  review");
    nameLabel->setText(text);
}

void ChatFileChangeCard::syncCounts()
{
    if (addedLabel) {
        addedLabel->setText(QStringLiteral("+%1").arg(addedCount));
        // A count of zero is hidden, so a file with additions alone shows no "−0".
        addedLabel->setVisible(addedCount >= 1);
    }
    if (removedLabel) {
        removedLabel->setText(QStringLiteral("\u2212%1").arg(removedCount));
        removedLabel->setVisible(removedCount >= 1);
    }
}

// pendingApply decides whether the buttons are shown, stagedChange what their tooltips promise:
// writing or discarding a staged edit, or keeping or undoing a change already made.
void ChatFileChangeCard::syncReviewButtons()
{
    const bool reviewable = pendingApply;
    if (acceptButton) {
        acceptButton->setVisible(reviewable);
        acceptButton->setToolTip(stagedChange ? tr("Write this staged edit to disk")
                                              : tr("Keep this change"));
    }
    if (rejectButton) {
        rejectButton->setVisible(reviewable);
        rejectButton->setToolTip(stagedChange ? tr("Discard this staged edit")
                                              : tr("Undo this change"));
    }
    // This only adds the review suffix; setReview takes it off.
    if (reviewable)
        composeName(true);
}

// The members are replaced before anything is redrawn, since the name, the counts and the body are
// all derived from them.
void ChatFileChangeCard::updatePreview(const QString &newPath, const QString &newDiff, Kind newKind)
{
    path = newPath;
    diffText = newDiff;
    kind = newKind;
    addedCount = TextDiff::addedLines(diffText);
    removedCount = TextDiff::removedLines(diffText);
    composeName(pendingApply);
    if (nameLabel)
        nameLabel->setToolTip(path);
    syncCounts();
    // Passing the current state refills the body with the new diff and leaves the card open or
    // folded as it was, without motion.
    setExpanded(expanded, false);
    syncReviewButtons();
}

void ChatFileChangeCard::setPendingApply(bool pending)
{
    pendingApply = pending;
    syncReviewButtons();
}

void ChatFileChangeCard::setReview(bool reviewable, bool staged)
{
    if (reviewable == pendingApply && staged == stagedChange)
        return;
    // The old value is needed below, because syncReviewButtons does not remove the review suffix
    // when a review ends.
    const bool wasReviewable = pendingApply;
    pendingApply = reviewable;
    stagedChange = staged;
    syncReviewButtons();
    if (wasReviewable && !reviewable)
        composeName(false);
}

void ChatFileChangeCard::rebuildBody(bool open)
{
    setExpanded(open, false);
}

void ChatFileChangeCard::applyTheme()
{
    if (slimDiff)
        slimDiff->update();
}

void ChatFileChangeCard::applyHighlights()
{
    applyTheme();
}

// Gives the diff without its file header lines, leading blank lines or trailing line breaks. It
// serves to count lines and detect an empty diff; the view itself gets the full text. If two of
// five lines are headers, three remain.
QString ChatFileChangeCard::previewBody(const QString &diffText)
{
    const QStringList parts = diffText.split(QLatin1Char('\n'));
    const QVector<bool> header = ChatSlimDiffView::fileHeaderLines(parts);
    QString out;
    for (int i = 0; i < parts.size(); ++i) {
        if (header.at(i))
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += parts.at(i);
    }
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

// Chooses which of the diff and the button are shown. It also sets the expanded flag and the
// chevron, which matters to setExpanded when it loads open content during a fold.
void ChatFileChangeCard::applyBodyContent(bool open)
{
    expanded = open;
    setChevronGlyph(open);
    if (!slimDiff) {
        if (showMoreButton)
            showMoreButton->hide();
        return;
    }
    if (kind == Deleted) {
        showMoreButton->hide();
        slimDiff->hide();
        return;
    }
    const QString preview = previewBody(diffText);
    const bool blank = preview.trimmed().isEmpty();
    // A folded card with nothing but blanks shows no body at all, while an open one still shows
    // the view.
    if (blank && !open) {
        slimDiff->hide();
        showMoreButton->hide();
        return;
    }
    slimDiff->show();
    slimDiff->setUnifiedDiff(diffText, open);
    if (preview.isEmpty()) {
        showMoreButton->hide();
        return;
    }
    // Trailing breaks are already gone, so lines are the breaks plus one: "a\nb" has one break and
    // counts as 2.
    const int n = int(preview.count(QLatin1Char('\n'))) + 1;
    if (n <= kPreviewLines) {
        showMoreButton->hide();
    } else if (open) {
        showMoreButton->setText(tr("Show less"));
        showMoreButton->show();
    } else if (!blank) {
        showMoreButton->setText(tr("Show more · %1 lines").arg(n));
        showMoreButton->show();
    } else {
        showMoreButton->hide();
    }
}

// isVisibleTo(body) ignores whether the body itself is hidden, so the height can be measured
// before the body is shown.
int ChatFileChangeCard::measureBodyHeight() const
{
    if (!body)
        return 0;
    int height = 0;
    if (slimDiff && slimDiff->isVisibleTo(body))
        height += slimDiff->sizeHint().height();
    if (showMoreButton && showMoreButton->isVisibleTo(body))
        height += showMoreButton->sizeHint().height();
    return std::max(0, height);
}

void ChatFileChangeCard::stopBodyAnimation()
{
    if (!body)
        return;
    // A stopped animation lingers until its deferred delete; its name goes at once so the
    // next lookup finds only a running one.
    const auto running = body->findChildren<QPropertyAnimation *>(QLatin1String(kAnimationName));
    for (QPropertyAnimation *animation : running) {
        animation->setObjectName(QString());
        // Once disconnected, the old finished handler can no longer change the content or the
        // height limit under the new state.
        QObject::disconnect(animation, nullptr, this, nullptr);
        animation->stop();
        animation->deleteLater();
    }
}

// Works in three ways: at once without motion, growing to the open height, or shrinking to the
// folded one. Each way ends with the height limit lifted.
void ChatFileChangeCard::setExpanded(bool open, bool animate)
{
    if (!body)
        return;
    const bool animated = motionEnabled && animate;
    int start = 0;
    if (body->isVisible()) {
        start = body->height();
        // Without a limit the layout may not have caught up with the content, so the larger of
        // actual and measured height counts. With a limit, as in a running animation, the actual
        // height is used: folding a body that has grown to 60 starts at 60.
        if (body->maximumHeight() >= kMaxWidgetSize)
            start = std::max(start, measureBodyHeight());
    }
    // Two animations must not drive the same maximum height, so the old one goes before a new one
    // starts.
    stopBodyAnimation();
    expanded = open;
    setChevronGlyph(open);

    const auto finish = [this] {
        body->setMaximumHeight(kMaxWidgetSize);
        updateGeometry();
    };
    // The limit is moved rather than the height, so the layout follows the body. The animation
    // belongs to the body and deletes itself when it stops.
    const auto animateTo = [this](int from, int to, int duration, QEasingCurve::Type easing,
                                  std::function<void()> done) {
        body->show();
        body->setMaximumHeight(from);
        auto *animation = new QPropertyAnimation(body, "maximumHeight", body);
        animation->setObjectName(QLatin1String(kAnimationName));
        animation->setDuration(duration);
        animation->setEasingCurve(easing);
        animation->setStartValue(from);
        animation->setEndValue(to);
        connect(animation, &QPropertyAnimation::finished, this, std::move(done));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };

    if (!animated) {
        applyBodyContent(open);
        body->setVisible(kind != Deleted && slimDiff && slimDiff->isVisibleTo(body));
        finish();
        return;
    }
    if (open) {
        applyBodyContent(true);
        if (kind == Deleted || !slimDiff || !slimDiff->isVisibleTo(body)) {
            body->hide();
            finish();
            return;
        }
        const int target = measureBodyHeight();
        // With equal heights there is nothing to animate, so the body is shown and the limit
        // lifted directly.
        if (target == start) {
            body->show();
            finish();
            return;
        }
        animateTo(start, target, 150, QEasingCurve::OutCubic, [this] {
            body->setMaximumHeight(kMaxWidgetSize);
            updateGeometry();
        });
        return;
    }
    // The folded content is put in briefly to measure where the fold ends, then the full content
    // returns. With a start of 400 and a folded height of 180, the limit runs from 400 to 180 over
    // the full diff.
    applyBodyContent(false);
    const int target = slimDiff && slimDiff->isVisibleTo(body) ? measureBodyHeight() : 0;
    // The full content stays in place while the body shrinks.
    applyBodyContent(true);
    // Loading the open content has just marked the card as expanded. Both marks are set back, so
    // that a click during the fold opens the card again.
    expanded = false;
    setChevronGlyph(false);
    // A target of zero means the folded card has nothing to show, so the body is hidden when the
    // animation ends.
    const bool hideAtEnd = target <= 0;
    if (target == start) {
        applyBodyContent(false);
        body->setVisible(start > 0);
        finish();
        return;
    }
    animateTo(start, target, 130, QEasingCurve::InCubic, [this, hideAtEnd] {
        // The folded content goes in before the limit is lifted, or the full diff would spring
        // back to its open height.
        applyBodyContent(false);
        if (hideAtEnd)
            body->hide();
        body->setMaximumHeight(kMaxWidgetSize);
        updateGeometry();
    });
}

// A release on the name asks to open the file, one elsewhere on the header toggles the body.
// Returning true ends the event there, so a click on the name does not also fold the card.
bool ChatFileChangeCard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == nameLabel) {
            emit openRequested(path);
            return true;
        }
        // The header is not kept as a member and is recognised by its object name, so this text
        // must match the one set in the constructor.
        if (watched->objectName() == QLatin1String("chatFileHeader")) {
            setExpanded(!expanded, true);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
