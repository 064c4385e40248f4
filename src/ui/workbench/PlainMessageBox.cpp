/*
 * Builds message boxes that show their texts literally, either run to an answer or handed to the
 * caller unopened. The information, warning and question calls pick an icon and go through run(),
 * which gets its box from create(). The plain-text rule is applied in create(), so both ways of
 * showing a box share it.
 */
#include "ui/workbench/PlainMessageBox.h"

#include <QLabel>

#include <memory>

// Blocks the caller in a nested event loop, so state read before the call may have changed by the
// time the answer is back.
QMessageBox::StandardButton PlainMessageBox::run(QMessageBox::Icon icon, QWidget *parent,
                                                 const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton,
                                                 const QString &informativeText)
{
    // The box goes as soon as the answer is in, instead of staying a child of the parent widget.
    std::unique_ptr<QMessageBox> box(create(icon, parent, title, text, buttons, informativeText));
    // With NoButton the choice of default button is left to QMessageBox.
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    // exec() returns the pressed standard button as an int. Closing a Yes/No box with Escape
    // counts as No.
    return QMessageBox::StandardButton(box->exec());
}

// The parent, when given, owns the box; without one the caller has to delete it.
QMessageBox *PlainMessageBox::create(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                     const QString &text, QMessageBox::StandardButtons buttons,
                                     const QString &informativeText)
{
    auto *box = new QMessageBox(icon, title, text, buttons, parent);
    // The default format guesses whether a text is markup; with this one a name like "<b>a</b>"
    // keeps its tags visible.
    box->setTextFormat(Qt::PlainText);
    if (!informativeText.isEmpty()) {
        // This has to come before the lookup, since the label does not exist until the text is
        // set.
        box->setInformativeText(informativeText);
        // The box makes this label on demand, reading markup and opening links by default.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
        }
    }
    return box;
}

QMessageBox::StandardButton PlainMessageBox::information(QWidget *parent, const QString &title,
                                                         const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

// A string as the fourth argument selects this overload; buttons in that place select the one
// above.
QMessageBox::StandardButton PlainMessageBox::information(QWidget *parent, const QString &title,
                                                         const QString &text, const QString &informativeText,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Information, parent, title, text, buttons, defaultButton, informativeText);
}

QMessageBox::StandardButton PlainMessageBox::warning(QWidget *parent, const QString &title,
                                                     const QString &text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton PlainMessageBox::question(QWidget *parent, const QString &title,
                                                      const QString &text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    return run(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}
