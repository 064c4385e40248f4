#include "UiScene.h"

#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/MainWindow.h"

#include <QLineEdit>

namespace {

// The window with its palette open, kept inside the window so one grab shows both.
QWidget *paletteScene(const QString &filter)
{
    auto *window = new MainWindow;
    window->resize(1180, 760);
    window->openCommandPalette();
    auto *palette = window->findChild<CommandPalette *>();
    palette->hide();
    palette->setParent(window, Qt::Widget);
    palette->resize(520, 360);
    palette->move(window->width() / 2 - palette->width() / 2,
                  window->height() / 2 - palette->height() / 2 - 40);
    if (!filter.isEmpty())
        palette->findChild<QLineEdit *>(QStringLiteral("commandPaletteFilter"))->setText(filter);
    palette->show();
    palette->raise();
    return window;
}

} // namespace

VORLIX_UI_SCENE("command-palette", [] { return paletteScene(QString()); });
VORLIX_UI_SCENE("command-palette-filtered", [] { return paletteScene(QStringLiteral("term")); });
