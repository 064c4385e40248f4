#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A secret-entry field with an eye toggle that reveals the text.
class PasswordLineEdit : public QWidget
{
    Q_OBJECT
public:
    explicit PasswordLineEdit(QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setPlaceholderText(const QString &text);
    // Overwrites and empties the text and hides it again.
    void clearSecret();

    void retranslateUi();
    // Reads the applied palette; runs on every toggle.
    void updateEyeIcon();

signals:
    void returnPressed();
    void textChanged(const QString &text);

private:
    QLineEdit *m_edit = nullptr;
    QToolButton *m_eye = nullptr;
};
