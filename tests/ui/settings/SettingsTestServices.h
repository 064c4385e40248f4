#pragma once

#include "app/VorlixApp.h"
#include "ui/settings/SettingsServices.h"

// The settings pages' services as the running test application has them; none without one.
inline SettingsServices appSettingsServices()
{
    VorlixApp *app = VorlixApp::instance();
    return app ? SettingsServices::from(app->windowServices()) : SettingsServices();
}
