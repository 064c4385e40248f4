#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QString>
#include <QStyle>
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

// Each setter writes only a value that differs, so that a relayout at an unchanged width
// posts no layout request and repolishes nothing.
inline void setMaximumWidthIfChanged(QWidget *w, int width)
{
    if (w && w->maximumWidth() != width)
        w->setMaximumWidth(width);
}

inline void setMaximumHeightIfChanged(QWidget *w, int height)
{
    if (w && w->maximumHeight() != height)
        w->setMaximumHeight(height);
}

inline void setShownIfChanged(QWidget *w, bool shown)
{
    if (w && w->isHidden() == shown)
        w->setVisible(shown);
}

inline void setTextIfChanged(QLabel *label, const QString &text)
{
    if (label && label->text() != text)
        label->setText(text);
}

// The style sheet applied again after a dynamic property it selects on changed.
inline void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace ChatWidgetBuild
