#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class ThemeManager;

// A strip across the window with one product announcement: a "What's new" heading, the
// title, the body, Open and dismiss. Styles itself from the current palette and follows
// theme changes.
class ProductBanner : public QWidget
{
    Q_OBJECT
public:
    // Follows the theme changes of `themes` (may be null).
    explicit ProductBanner(ThemeManager *themes, QWidget *parent = nullptr);

    void setContent(qint64 id, const QString &title, const QString &body, bool showAction);
    void retranslateUi();
    void applyTheme();

signals:
    // Only for an id above 0: before the first content the buttons emit nothing.
    void actionClicked(qint64 id);
    void dismissed(qint64 id);

private:
    ThemeManager *m_themes = nullptr;
    qint64 m_id = 0;
    QLabel *m_kicker = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_action = nullptr;
    QPushButton *m_dismiss = nullptr;
};
