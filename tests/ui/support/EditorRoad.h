#pragma once

// An explorer and an editor area side by side, wired as the window wires them: a file
// activated in the tree opens in the editor area. Used by the explorer's real-input test and
// the harness scene.

#include "app/VorlixApp.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileExplorerWidget.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QWidget>

struct EditorRoad
{
    QWidget *window = nullptr;
    FileExplorerWidget *explorer = nullptr;
    EditorArea *area = nullptr;

    // `parent` may be null: the caller then owns `window`. `documents` outlives the road.
    static EditorRoad build(const WindowServices &services, DocumentManager *documents, QWidget *parent = nullptr)
    {
        EditorRoad road;
        road.window = new QWidget(parent);
        auto *layout = new QHBoxLayout(road.window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *split = new QSplitter(Qt::Horizontal, road.window);
        road.explorer = new FileExplorerWidget(EditorServices::from(services, documents), split);
        road.area = new EditorArea(services, documents, split);
        split->addWidget(road.explorer);
        split->addWidget(road.area);
        split->setSizes({240, 560});
        layout->addWidget(split);
        QObject::connect(road.explorer, &FileExplorerWidget::fileActivated, road.area,
                         &EditorArea::openFile);
        return road;
    }
};
