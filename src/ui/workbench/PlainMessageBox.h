#pragma once

#include <QMessageBox>

// Message boxes whose text is always shown as plain text: they carry file names, service
// messages and remote host texts, which must never be read as markup.
class PlainMessageBox
{
public:
    static QMessageBox::StandardButton information(
        QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // With an informative text under `text`, plain text too (it may hold a commit message).
    static QMessageBox::StandardButton information(
        QWidget *parent, const QString &title, const QString &text, const QString &informativeText,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(
        QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(
        QWidget *parent, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes
                                                                          | QMessageBox::No),
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // A box of its own, not shown yet, for a caller that opens it without waiting.
    static QMessageBox *create(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                               const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                               const QString &informativeText = QString());

private:
    static QMessageBox::StandardButton run(QMessageBox::Icon icon, QWidget *parent,
                                           const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton,
                                           const QString &informativeText = QString());
};
