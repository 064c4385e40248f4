/*
 * Wraps a line edit and a checkable eye button in one styled row and passes the edit's signals on
 * as its own. The button's checked state decides the echo mode, the icon colour and the tooltip.
 * Its toggled signal sets the echo mode and then calls updateEyeIcon(), which ends in
 * retranslateUi().
 */
#include "ui/workbench/PasswordLineEdit.h"

#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BrandPalette.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QToolButton>

PasswordLineEdit::PasswordLineEdit(const ThemeManager *theme, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("authSecretRow"));
    // The sheets draw the row as one input around the edit and the toggle.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 4, 0);
    layout->setSpacing(0);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("authSecretEdit"));
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setFrame(false);
    layout->addWidget(m_edit, 1);

    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("authEyeButton"));
    m_eye->setCheckable(true);
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a click leaves the focus in the field.
    m_eye->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_eye, 0, Qt::AlignVCenter);

    connect(m_edit, &QLineEdit::returnPressed, this, &PasswordLineEdit::returnPressed);
    connect(m_edit, &QLineEdit::textChanged, this, &PasswordLineEdit::textChanged);
    connect(m_eye, &QToolButton::toggled, this, [this](bool revealed) {
        m_edit->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
        updateEyeIcon();
    });
    // No toggle has fired yet, so the first icon and tooltip are set here.
    updateEyeIcon();
}

QString PasswordLineEdit::text() const
{
    return m_edit->text();
}

void PasswordLineEdit::setPlaceholderText(const QString &text)
{
    m_edit->setPlaceholderText(text);
}

// With "abc" typed, the field goes to three null characters and then to empty, so textChanged
// listeners can see the filler first.
void PasswordLineEdit::clearSecret()
{
    // setText also drops the undo history, so the secret cannot come back with undo.
    m_edit->setText(QString(m_edit->text().size(), QChar(0)));
    m_edit->clear();
    // Unchecking fires toggled if the text was revealed, which brings back the password echo and
    // the icon.
    m_eye->setChecked(false);
}

// The placeholder belongs to the caller, who sets it again after a language change.
void PasswordLineEdit::retranslateUi()
{
    m_eye->setToolTip(m_eye->isChecked() ? tr("Hide password") : tr("Show password"));
}

void PasswordLineEdit::updateEyeIcon()
{
    // The palette is read on each call, so a theme change shows in the icon at the next one.
    const BrandPalette palette = BrandPalette::of(m_theme);
    const QColor color = m_eye->isChecked() ? palette.accent : palette.textMuted;
    m_eye->setIcon(QIcon(BrandMark::lineEyePixmap(16, color)));
    m_eye->setIconSize(QSize(16, 16));
    retranslateUi();
}
