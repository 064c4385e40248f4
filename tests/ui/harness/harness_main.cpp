// vorlix_ui_harness: builds one named scene over the UI test kit and writes it as a PNG,
// or keeps it open for real input when no --out is given.

#include "UiScene.h"
#include "UiTestKit.h"

#include "settings/AppSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// A function-local static is built on first use, so scenes can register from static initialisers
// in other source files whatever order those run in. A plain global map could still be
// unconstructed at that point.
std::map<QString, std::function<QWidget *()>> &registry()
{
    static std::map<QString, std::function<QWidget *()>> scenes;
    return scenes;
}

// The order matters: it is the order of the shots for "all", and the first match is the theme
// shown when the window stays open.
const std::pair<const char *, AppSettings::ThemeMode> kThemes[] = {
    {"light", AppSettings::Light},
    {"dark", AppSettings::Dark},
    {"classic-light", AppSettings::ClassicLight},
    {"classic-dark", AppSettings::ClassicDark},
};

// Unset fields carry meaning: an empty out keeps the window open, a default QSize is invalid and
// leaves the size to the scene, and an empty language leaves the setting alone.
struct Options
{
    bool list = false;
    QString scene;
    QString theme = QStringLiteral("light");
    QSize size;
    QString out;
    QString language;
};

void printUsage(FILE *to)
{
    std::fprintf(to, "usage: vorlix_ui_harness --list\n"
                     "       vorlix_ui_harness --scene <name> [--theme light|dark|classic-light|"
                     "classic-dark|all] [--size WxH] [--lang en|fa_IR] [--out shot.png]\n");
}

void printScenes(FILE *to)
{
    for (const UiScene &scene : UiSceneRegistry::all())
        std::fprintf(to, "%s\n", qPrintable(scene.name));
}

// "800x600" gives 800 by 600. "800" fails because both flags stay false, "0x600" fails the range
// check, and a capital X does not split. The target may already be overwritten when this returns
// false, so use it only on success.
bool parseSize(const QString &text, QSize *size)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    bool okW = false;
    bool okH = false;
    if (parts.size() == 2)
        *size = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
    return okW && okH && size->width() > 0 && size->height() > 0;
}

// Returns false on a bad command line.
bool parseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Takes the next argument and moves i onto it, so the loop's own increment then steps past
        // it. The value is not inspected: "--out --list" makes "--list" the output path.
        const auto value = [&](QString *into) {
            if (i + 1 >= argc)
                return false;
            *into = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        QString text;
        if (arg == QLatin1String("--list")) {
            options->list = true;
        } else if (arg == QLatin1String("--scene")) {
            if (!value(&options->scene))
                return false;
        } else if (arg == QLatin1String("--theme")) {
            if (!value(&options->theme))
                return false;
        } else if (arg == QLatin1String("--lang")) {
            if (!value(&options->language))
                return false;
        } else if (arg == QLatin1String("--out")) {
            if (!value(&options->out))
                return false;
        } else if (arg == QLatin1String("--size")) {
            if (!value(&text) || !parseSize(text, &options->size))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// An unknown name gives an empty list, which main treats as a usage error; "all" matches every row
// of the table.
QList<std::pair<QString, AppSettings::ThemeMode>> themesFor(const QString &name)
{
    QList<std::pair<QString, AppSettings::ThemeMode>> themes;
    for (const auto &[theme, mode] : kThemes) {
        if (name == QLatin1String("all") || name == QLatin1String(theme))
            themes.append({QString::fromLatin1(theme), mode});
    }
    return themes;
}

// "shot.png" becomes "shot-dark.png"; without a .png suffix the theme is appended.
QString outputFor(const QString &out, const QString &theme)
{
    QString stem = out;
    // The suffix matches in any case but is written back in lower case: "Shot.PNG" with "dark"
    // gives "Shot-dark.png".
    if (stem.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        stem.chop(4);
    return stem + QLatin1Char('-') + theme + QStringLiteral(".png");
}

// The returned widget has no parent set here. Closing it deletes it; a caller that never closes it
// must delete it.
QWidget *showScene(const UiScene &scene, const QSize &size)
{
    QWidget *widget = scene.build();
    widget->setAttribute(Qt::WA_DeleteOnClose);
    widget->setWindowTitle(QStringLiteral("vorlix_ui_harness: ") + scene.name);
    if (size.isValid())
        widget->resize(size);
    else if (!widget->testAttribute(Qt::WA_Resized))
        widget->resize(widget->sizeHint().expandedTo(QSize(1, 1)));
    widget->show();
    UiTestKit::waitExposed(widget);
    // The second pass picks up events that handling the first batch posted, such as layout and
    // paint work, before a caller grabs the widget.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return widget;
}

} // namespace

bool UiSceneRegistry::add(const QString &name, std::function<QWidget *()> build)
{
    // A repeated name replaces the earlier builder silently. The constant true only gives the
    // macro's static something to be initialised with.
    registry()[name] = std::move(build);
    return true;
}

QList<UiScene> UiSceneRegistry::all()
{
    QList<UiScene> scenes;
    for (const auto &[name, build] : registry())
        scenes.append(UiScene{name, build});
    return scenes;
}

std::optional<UiScene> UiSceneRegistry::find(const QString &name)
{
    // A lookup with operator[] would insert an empty builder for an unknown name, which would then
    // appear in the list.
    const auto it = registry().find(name);
    if (it == registry().end())
        return std::nullopt;
    return UiScene{it->first, it->second};
}

// Exits with 1 for a bad command line, no temporary folder or a failed write, and 2 for an unknown
// scene. Listing and name checks come first because they need no application.
int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        printUsage(stderr);
        return 1;
    }
    if (options.list) {
        printScenes(stdout);
        return 0;
    }
    const std::optional<UiScene> scene = UiSceneRegistry::find(options.scene);
    if (!scene) {
        std::fprintf(stderr, "unknown scene \"%s\"; the scenes are:\n", qPrintable(options.scene));
        printScenes(stderr);
        return 2;
    }
    const auto themes = themesFor(options.theme);
    if (themes.isEmpty()) {
        printUsage(stderr);
        return 1;
    }

    // Private settings and data also when a person runs the harness, so their own stay
    // untouched.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder for the settings\n");
        return 1;
    }
    UiTestKit::prepareEnvironment(settingsDir.path());
    // Scenes make conversations and terminals; their stores go there too, not into the
    // person's own application data.
    qputenv("XDG_DATA_HOME", QDir(settingsDir.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    // Created after the environment is set, so that startup already sees it, and declared after
    // settingsDir, so the folder outlives the application.
    std::unique_ptr<VorlixApp> app = UiTestKit::createApp(argc, argv);
    // Any scene in another language: applied before the scene builds its texts.
    if (!options.language.isEmpty())
        app->settings()->setLanguage(options.language);

    if (options.out.isEmpty()) {
        app->settings()->setThemeMode(themes.first().second);
        showScene(*scene, options.size);
        const int status = app->exec();
        app.reset();
        return status;
    }

    int status = 0;
    for (const auto &[theme, mode] : themes) {
        // Set before the scene is built, so each shot gets a fresh widget constructed under its
        // own theme.
        app->settings()->setThemeMode(mode);
        QWidget *widget = showScene(*scene, options.size);
        // With "all", one shared path would leave only the last theme's shot.
        const QString path = options.theme == QLatin1String("all") ? outputFor(options.out, theme)
                                                                   : options.out;
        const QFileInfo info(path);
        QDir().mkpath(info.absolutePath());
        const QPixmap pixmap = widget->grab();
        if (pixmap.save(path, "PNG")) {
            // These are pixmap pixels, not widget units: at a device pixel ratio of 2, a 460 by
            // 220 widget prints 920x440.
            std::printf("%s %dx%d\n", qPrintable(info.absoluteFilePath()), pixmap.width(),
                        pixmap.height());
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            // One failed write marks the whole run as failed, but the remaining themes are still
            // attempted.
            status = 1;
        }
        delete widget;
    }
    app.reset();
    return status;
}
