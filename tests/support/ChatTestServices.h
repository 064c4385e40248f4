#pragma once

#include "app/VorlixApp.h"
#include "ui/chat/ChatServices.h"
#include "ui/workbench/WindowServices.h"

// The chat services of the running application, or none when the test runs without one.
inline ChatServices chatServicesOfApp()
{
    VorlixApp *app = VorlixApp::instance();
    return app ? ChatServices::from(app->windowServices()) : ChatServices();
}
