/*
 * Builds the announcement strip and later fills, translates and colours it. The constructor
 * creates the child widgets once; setContent puts a new id and new texts into those same widgets,
 * then runs retranslateUi and applyTheme again. The click handlers read the stored id at the
 * moment of the click, so they report the announcement shown then. The sheet built in applyTheme
 * finds the children by object name, so the names set in the constructor and the selectors there
 * have to change together.
 */
#include "ui/account/ProductBanner.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ProductBanner::ProductBanner(ThemeManager *themes, QWidget *parent)
    : QWidget(parent), m_themes(themes)
{
    setObjectName(QStringLiteral("productBanner"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the banner's fill and bottom border would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_kicker = new QLabel(this);
    m_kicker->setObjectName(QStringLiteral("productBannerKicker"));
    // Announcement texts come from the server: shown as text, never as markup.
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("productBannerTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("productBannerBody"));
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    texts->addWidget(m_kicker);
    texts->addWidget(m_title);
    texts->addWidget(m_body);
    layout->addLayout(texts, 1);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("productBannerAction"));
    m_action->setCursor(Qt::PointingHandCursor);
    m_dismiss = new QPushButton(QString(QChar(0x00D7)), this);
    m_dismiss->setObjectName(QStringLiteral("productBannerDismiss"));
    m_dismiss->setFlat(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setFixedSize(28, 28);
    layout->addWidget(m_action, 0, Qt::AlignVCenter);
    layout->addWidget(m_dismiss, 0, Qt::AlignTop);

    connect(m_action, &QPushButton::clicked, this, [this] {
        if (m_id > 0)
            emit actionClicked(m_id);
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (m_id > 0)
            emit dismissed(m_id);
    });
    // Only the connection depends on a theme manager: applyTheme below runs either way and hands
    // the pointer, null or not, to BrandPalette::of.
    if (themes)
        connect(themes, &ThemeManager::effectiveThemeChanged, this, &ProductBanner::applyTheme);
    retranslateUi();
    applyTheme();
}

void ProductBanner::setContent(qint64 id, const QString &title, const QString &body, bool showAction)
{
    m_id = id;
    m_title->setText(title);
    m_body->setText(body);
    // A body of nothing but whitespace, such as a lone newline, counts as empty. The layout skips
    // a hidden label together with its spacing, so no gap stays under the title.
    m_body->setVisible(!body.trimmed().isEmpty());
    m_action->setVisible(showAction);
    retranslateUi();
    applyTheme();
}

void ProductBanner::retranslateUi()
{
    m_kicker->setText(tr("What's new"));
    m_action->setText(tr("Open"));
    m_dismiss->setToolTip(tr("Dismiss"));
}

void ProductBanner::applyTheme()
{
    // The dismiss button drops the application sheet's button padding and minimum height,
    // which would stretch its fixed size.
    const BrandPalette p = BrandPalette::of(m_themes);
    // The markers are filled by position: %3 serves both the kicker's text and the action's
    // background, %5 both the body and the dismiss sign. QColor::name() gives #rrggbb, so an alpha
    // value in a palette colour does not reach the sheet.
    setStyleSheet(QStringLiteral(
                      "QWidget#productBanner { background: %1; border-bottom: 1px solid %2; }"
                      "QLabel#productBannerKicker { color: %3; font-size: 10px; font-weight: 700; "
                      "letter-spacing: 0.08em; }"
                      "QLabel#productBannerTitle { color: %4; font-size: 13px; font-weight: 600; }"
                      "QLabel#productBannerBody { color: %5; font-size: 12px; }"
                      "QPushButton#productBannerAction { background: %3; color: %6; border: none; "
                      "border-radius: 8px; padding: 6px 12px; font-weight: 600; }"
                      "QPushButton#productBannerDismiss { color: %5; border: none; background: transparent; "
                      "font-size: 16px; padding: 0px; min-height: 0px; }")
                      .arg(p.surface.name(), p.border.name(), p.accent.name(), p.textStrong.name(),
                           p.textMuted.name(), p.onAccent.name()));
}
