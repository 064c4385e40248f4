#pragma once

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

// Small builders the chat page and its strips share.
namespace ChatWidgetBuild {

inline QVBoxLayout *vbox(QWidget *owner, int l, int t, int r, int b, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(l, t, r, b);
    layout->setSpacing(spacing);
    return layout;
}

inline QHBoxLayout *hbox(QWidget *owner, int l, int t, int r, int b, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(l, t, r, b);
    layout->setSpacing(spacing);
    return layout;
}

template <class W>
W *named(QWidget *parent, const char *name)
{
    auto *widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QPushButton *pointingButton(QWidget *parent, const char *name)
{
    auto *button = named<QPushButton>(parent, name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Empties a strip's layout. Its widgets are hidden now and deleted later: the click that
// rebuilds a strip may come from one of them.
inline void discardRows(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace ChatWidgetBuild
