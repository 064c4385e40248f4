#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// Gives a view that is not built yet its one muted line saying so; returns the line.
inline QLabel *addUnavailableNotice(QWidget *view)
{
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 10, 12, 10);
    auto *label = new QLabel(view);
    label->setObjectName(QStringLiteral("mutedLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    layout->addStretch(1);
    return label;
}
