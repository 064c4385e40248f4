#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// A named state of the interface that the harness builds, shows and writes as a PNG.
struct UiScene
{
    QString name;
    // Returns a top-level widget; when it leaves the size unset the harness uses its hint.
    std::function<QWidget *()> build;
};

class UiSceneRegistry
{
public:
    static bool add(const QString &name, std::function<QWidget *()> build);
    // Sorted by name.
    static QList<UiScene> all();
    static std::optional<UiScene> find(const QString &name);
};

#define VORLIX_UI_SCENE_JOIN2(a, b) a##b
#define VORLIX_UI_SCENE_JOIN(a, b) VORLIX_UI_SCENE_JOIN2(a, b)
// Registers a scene from a file compiled into vorlix_ui_harness.
#define VORLIX_UI_SCENE(name, builder)                                                     \
    static const bool VORLIX_UI_SCENE_JOIN(vorlixUiScene_, __COUNTER__) =                  \
        UiSceneRegistry::add(QStringLiteral(name), builder)
