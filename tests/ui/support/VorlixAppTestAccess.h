/*
 * Gives tests access to the application's private service members, which VorlixApp otherwise shows
 * only through accessors. One swap template serves every listed service: the type picks a slot
 * overload, which returns the owning pointer inside the application, and swap exchanges its
 * content. Ownership moves both ways, so the caller holds the previous service and can put it back
 * with a second swap.
 */
#pragma once

#include "app/VorlixApp.h"
#include "ui/workbench/BrandPalette.h"

#include <memory>
#include <type_traits>
#include <utility>

// Swaps one service member of the application object. Services the application wired to
// the original keep those connections; only the accessor answers with the new object.
class VorlixAppTestAccess
{
public:
    template <class T>
    static std::unique_ptr<T> swap(VorlixApp &app, std::unique_ptr<T> next)
    {
        // The null pointer is only a tag for choosing the overload and is not read. A type without
        // a slot line below does not compile.
        std::unique_ptr<T> &member = slot(app, static_cast<T *>(nullptr));
        // Moved out first, because assigning over a filled unique_ptr would destroy the old
        // service.
        std::unique_ptr<T> previous = std::move(member);
        member = std::move(next);
        // Painters follow the application's theme manager, so they follow its stand-in too.
        if constexpr (std::is_same_v<T, ThemeManager>)
            BrandPalette::followTheme(member.get());
        return previous;
    }

private:
#define VORLIX_APP_SERVICE_SLOT(Type) \
    static std::unique_ptr<Type> &slot(VorlixApp &app, Type *);
    // A service becomes replaceable by adding its line here; the macro declares one overload per
    // type.
    VORLIX_APP_SERVICE_SLOT(AppSettings)
    VORLIX_APP_SERVICE_SLOT(ThemeManager)
    VORLIX_APP_SERVICE_SLOT(LocaleManager)
    VORLIX_APP_SERVICE_SLOT(ApiClient)
    VORLIX_APP_SERVICE_SLOT(SessionManager)
    VORLIX_APP_SERVICE_SLOT(EventBus)
    VORLIX_APP_SERVICE_SLOT(PermissionEngine)
    VORLIX_APP_SERVICE_SLOT(WorkspaceService)
    VORLIX_APP_SERVICE_SLOT(FileOperationsService)
    VORLIX_APP_SERVICE_SLOT(PendingWritesStore)
    VORLIX_APP_SERVICE_SLOT(GitService)
    VORLIX_APP_SERVICE_SLOT(LspManager)
    VORLIX_APP_SERVICE_SLOT(McpManager)
    VORLIX_APP_SERVICE_SLOT(HooksService)
    VORLIX_APP_SERVICE_SLOT(CodebaseIndex)
    VORLIX_APP_SERVICE_SLOT(RetrievalEngine)
    VORLIX_APP_SERVICE_SLOT(TerminalExecutor)
    VORLIX_APP_SERVICE_SLOT(TerminalSessionService)
    VORLIX_APP_SERVICE_SLOT(SshSessionService)
    VORLIX_APP_SERVICE_SLOT(SshTunnelService)
    VORLIX_APP_SERVICE_SLOT(SshPortForwardService)
    VORLIX_APP_SERVICE_SLOT(SshFsMountService)
    VORLIX_APP_SERVICE_SLOT(ToolRegistry)
    VORLIX_APP_SERVICE_SLOT(SshRemoteFolderService)
    VORLIX_APP_SERVICE_SLOT(TaskManager)
    VORLIX_APP_SERVICE_SLOT(AgentEngine)
    VORLIX_APP_SERVICE_SLOT(AgentSessionService)
    VORLIX_APP_SERVICE_SLOT(LocalApiServer)
    VORLIX_APP_SERVICE_SLOT(ServiceCore)
    VORLIX_APP_SERVICE_SLOT(NotificationHub)
    VORLIX_APP_SERVICE_SLOT(ProductNotificationStore)
    VORLIX_APP_SERVICE_SLOT(UpdateService)
#undef VORLIX_APP_SERVICE_SLOT
};
