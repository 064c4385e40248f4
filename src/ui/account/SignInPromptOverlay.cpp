/*
 * Lays out a sign-in card in the middle of the overlay and turns clicks, keys and resizes into
 * signals or hiding. The three buttons only emit their signals and leave the overlay visible, so
 * whoever receives them decides when it goes. Escape and a press beside the card hide it without a
 * signal, so a listener to skipped() hears nothing of them. The constructor creates the widgets
 * first and only then fills in texts and width, because both steps use those widgets; each resize
 * computes the width again.
 */
#include "ui/account/SignInPromptOverlay.h"

#include "ui/workbench/BrandMark.h"
#include "ui/workbench/WrappingLabel.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMarkSize = 52;
constexpr int kCardMinWidth = 280;
constexpr int kCardMaxWidth = 400;
// Matches the outer layout's side margins, 24 on the left plus 24 on the right; a change to those
// margins needs the same change here.
constexpr int kCardInset = 48;

QLabel *centredLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new WrappingLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

SignInPromptOverlay::SignInPromptOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("signInPromptOverlay"));
    setAttribute(Qt::WA_StyledBackground, true);
    // Tells Qt not to clear the area before painting, which obliges paintEvent to cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(true);
    // Lets the overlay hold the keyboard focus itself. Without it, Escape could reach
    // keyPressEvent only by way of a focused child that ignored the key.
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("signInPromptCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setAutoFillBackground(true);
    m_card->setMaximumWidth(420);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(48);
    shadow->setOffset(0, 14);
    shadow->setColor(QColor(0, 0, 0, 90));
    m_card->setGraphicsEffect(shadow);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    // Equal stretches on both sides of the card, and above and below it in the outer layout, keep
    // it centred at any size.
    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->addStretch(1);
    middle->addWidget(m_card);
    middle->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(middle);
    outer->addStretch(1);

    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(32, 28, 32, 24);
    card->setSpacing(10);
    m_mark = new QLabel(m_card);
    m_mark->setObjectName(QStringLiteral("signInPromptMark"));
    m_mark->setFixedSize(kMarkSize, kMarkSize);
    m_mark->setAlignment(Qt::AlignCenter);
    m_mark->setPixmap(BrandMark::appIconPixmap(kMarkSize));
    m_title = centredLabel(QStringLiteral("signInPromptTitle"), m_card);
    m_subtitle = centredLabel(QStringLiteral("signInPromptSubtitle"), m_card);

    auto *features = new QWidget(m_card);
    features->setObjectName(QStringLiteral("signInPromptFeatures"));
    auto *featureList = new QVBoxLayout(features);
    featureList->setContentsMargins(4, 8, 4, 8);
    featureList->setSpacing(10);
    // retranslateUi reads m_features at 0, 1 and 2, so this count and those indices have to stay
    // in step; a shorter list would be read out of range.
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto *dot = new QLabel(features);
        dot->setObjectName(QStringLiteral("signInPromptDot"));
        dot->setFixedSize(8, 8);
        dot->setAttribute(Qt::WA_StyledBackground, true);
        auto *text = new WrappingLabel(features);
        text->setObjectName(QStringLiteral("signInPromptFeature"));
        // Top alignment keeps the dot beside the first line when the text wraps onto several.
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addSpacing(2);
        row->addWidget(text, 1);
        featureList->addLayout(row);
        m_features << text;
    }

    m_primary = new QPushButton(m_card);
    m_primary->setObjectName(QStringLiteral("signInPromptPrimary"));
    m_secondary = new QPushButton(m_card);
    m_secondary->setObjectName(QStringLiteral("signInPromptSecondary"));
    for (QPushButton *button : {m_primary, m_secondary}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(42);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    m_skip = new QPushButton(m_card);
    m_skip->setObjectName(QStringLiteral("signInPromptSkip"));
    m_skip->setCursor(Qt::PointingHandCursor);
    m_skip->setFlat(true);
    m_skip->setMinimumHeight(34);

    card->addWidget(m_mark, 0, Qt::AlignHCenter);
    card->addSpacing(4);
    card->addWidget(m_title);
    card->addWidget(m_subtitle);
    card->addWidget(features);
    card->addSpacing(8);
    card->addWidget(m_primary);
    card->addWidget(m_secondary);
    card->addWidget(m_skip, 0, Qt::AlignHCenter);

    connect(m_primary, &QPushButton::clicked, this, &SignInPromptOverlay::signInRequested);
    connect(m_secondary, &QPushButton::clicked, this, &SignInPromptOverlay::registerRequested);
    connect(m_skip, &QPushButton::clicked, this, &SignInPromptOverlay::skipped);
    retranslateUi();
    // Works from whatever width Qt gives a new widget; resizeEvent corrects it once the real size
    // arrives.
    applyCardWidth();
}

void SignInPromptOverlay::retranslateUi()
{
    m_title->setText(tr("Welcome to Vorlix"));
    m_subtitle->setText(tr("Sign in or create an account to use cloud Agents. You can skip and keep "
                           "coding on this computer."));
    m_features.at(0)->setText(tr("Cloud Agents and models after you sign in"));
    m_features.at(1)->setText(tr("Your local files stay on this computer"));
    m_features.at(2)->setText(tr("Skip now — you can sign in later anytime"));
    m_primary->setText(tr("Sign in"));
    m_secondary->setText(tr("Create account"));
    m_skip->setText(tr("Skip"));
}

void SignInPromptOverlay::applyCardWidth()
{
    // An overlay 400 wide gives 352; 300 would give 252 and is raised to 280; 1000 would give 952
    // and is cut to 400. The fixed width stops the layout from shrinking or stretching the card.
    m_card->setFixedWidth(std::clamp(width() - kCardInset, kCardMinWidth, kCardMaxWidth));
}

void SignInPromptOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        // Accepting the key keeps it from travelling on to the parent widget, which might act on
        // Escape too.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SignInPromptOverlay::mousePressEvent(QMouseEvent *event)
{
    // The card is a direct child, so its geometry and the event position share the overlay's
    // coordinates. The test is needed because a press that the card or a label ignores is passed
    // up to the overlay, and must not hide it.
    if (!m_card->geometry().contains(event->position().toPoint())) {
        hide();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SignInPromptOverlay::paintEvent(QPaintEvent *)
{
    const QColor window = palette().color(QPalette::Window);
    // A light window, say white with lightness 255, gets a veil of alpha 160, about 63 percent; a
    // dark one such as #202020, lightness 32, gets alpha 220, about 86 percent.
    const QColor veil = window.lightness() > 127 ? QColor(38, 37, 30, 160) : QColor(10, 10, 8, 220);
    QPainter painter(this);
    // The widget paints opaquely: the veil lies over the window colour, never over whatever
    // an earlier frame left behind.
    painter.fillRect(rect(), window);
    painter.fillRect(rect(), veil);
}

void SignInPromptOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A changed card width marks the layout as out of date, which gives the activate() below
    // something to do.
    applyCardWidth();
    // Showing the overlay lays it out before this first resize reaches it: laid out again
    // here, the first frame shows the card at its new width rather than the pass queued
    // for it, which can come after that frame.
    if (layout())
        layout()->activate();
}
