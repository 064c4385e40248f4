#pragma once

#include "ui/workbench/WindowServices.h"

class AppSettings;
class ProductNotificationStore;
class SessionManager;
class ThemeManager;

// What the account chrome (activity bar account and inbox buttons, banner, sign-in dialog)
// uses of the application. Borrowed pointers; any may be null.
struct AccountServices
{
    AppSettings *settings = nullptr;
    ThemeManager *themeManager = nullptr;
    SessionManager *sessionManager = nullptr;
    ProductNotificationStore *productNotifications = nullptr;

    static AccountServices from(const WindowServices &w)
    {
        return {w.settings, w.themeManager, w.sessionManager, w.productNotifications};
    }
};
