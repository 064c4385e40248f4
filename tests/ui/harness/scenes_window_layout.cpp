// Scenes of the window's layout modes.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "UiScene.h"

#include "ui/workbench/MainWindow.h"
#include "ui/workbench/WorkbenchLayout.h"

namespace {

// A phone-sized window on its side-panel page, the activity bar along the bottom.
QWidget *mobileSideScene()
{
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(400, 700);
    window->applyWorkbenchMode(WorkbenchLayout::Mobile, true);
    window->setPrimarySideVisible(true);
    return window;
}

} // namespace

VORLIX_UI_SCENE("window-mobile-side", [] { return mobileSideScene(); });
