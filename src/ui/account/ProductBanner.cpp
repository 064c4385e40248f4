#include "ui/account/ProductBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ProductBanner::ProductBanner(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("productBanner"));
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("productBannerTitle"));
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("mutedLabel"));
    m_body->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_body);
    layout->addLayout(texts, 1);
    m_open = new QPushButton(this);
    m_dismiss = new QPushButton(this);
    layout->addWidget(m_open);
    layout->addWidget(m_dismiss);
    connect(m_open, &QPushButton::clicked, this, [this] { emit actionClicked(m_id); });
    connect(m_dismiss, &QPushButton::clicked, this, [this] { emit dismissed(m_id); });
    retranslateUi();
}

void ProductBanner::setContent(qint64 id, const QString &title, const QString &body, bool hasAction)
{
    m_id = id;
    m_title->setText(title);
    m_body->setText(body);
    m_open->setVisible(hasAction);
}

void ProductBanner::retranslateUi()
{
    m_open->setText(tr("Open"));
    m_dismiss->setText(tr("Dismiss"));
}
