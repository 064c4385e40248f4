#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;
class ThemeManager;

// A secret-entry field with an eye toggle that reveals the text.
class PasswordLineEdit : public QWidget
{
    Q_OBJECT
public:
    // The eye is drawn in `theme`'s colours (dark without one).
    explicit PasswordLineEdit(const ThemeManager *theme, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setPlaceholderText(const QString &text);
    // Overwrites and empties the text and hides it again.
    void clearSecret();

    void retranslateUi();
    // Reads the theme's palette; runs on every toggle.
    void updateEyeIcon();

signals:
    void returnPressed();
    void textChanged(const QString &text);

private:
    const ThemeManager *m_theme = nullptr;
    QLineEdit *m_edit = nullptr;
    QToolButton *m_eye = nullptr;
};
