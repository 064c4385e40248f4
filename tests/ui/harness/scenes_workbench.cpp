// Scenes of the workbench's theme and brand primitives.

#include "UiScene.h"
#include "SceneDiagnostics.h"
#include "WorkbenchGallery.h"

#include "settings/AppSettings.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/settings/AboutPage.h"
#include "ui/workbench/WrappingCheckBox.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/WorkspaceService.h"
#include "support/GitTestRepo.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeView>
#include <QTest>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <array>
#include <tuple>

namespace {

constexpr int kGap = 12;
constexpr int kCell = 60;
constexpr std::array<int, 3> kSizes = {16, 24, 48};

// The mark, the application icon and the eight line icons, one row per colour and size.
// No text, so the picture can be compared with a stored one.
class BrandScene : public QWidget
{
public:
    QSize sizeHint() const override
    {
        int height = kGap;
        for (int size : kSizes)
            height += 3 * (size + kGap);
        return QSize(kGap + 10 * kCell, height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const BrandPalette palette = BrandPalette::current();
        QPainter painter(this);
        painter.fillRect(rect(), palette.background);
        int y = kGap;
        for (const QColor &color : {palette.textStrong, palette.accent, palette.textMuted}) {
            for (int size : kSizes) {
                const QList<QPixmap> pixmaps = rowPixmaps(color, size);
                int x = kGap;
                for (const QPixmap &pixmap : pixmaps) {
                    painter.drawPixmap(x, y, pixmap);
                    x += kCell;
                }
                y += size + kGap;
            }
        }
    }

private:
    static QList<QPixmap> rowPixmaps(const QColor &color, int size)
    {
        QList<QPixmap> row{BrandMark::lineEyePixmap(size, color), BrandMark::appIconPixmap(size)};
        for (AppSettings::Activity activity : {AppSettings::Explorer, AppSettings::Search,
                                               AppSettings::Terminal, AppSettings::SourceControl,
                                               AppSettings::Agents})
            row << ActivityIcons::iconFor(activity, color, size).pixmap(size, size);
        row << ActivityIcons::accountIcon(color, size).pixmap(size, size)
            << ActivityIcons::settingsIcon(color, size).pixmap(size, size)
            << ActivityIcons::notificationIcon(color, size).pixmap(size, size);
        return row;
    }
};

// The eighteen roles of the applied palette as labelled swatches.
class PaletteScene : public QWidget
{
public:
    QSize sizeHint() const override { return QSize(3 * kSwatchWidth + 4 * kGap, 6 * kRow + kGap); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const BrandPalette p = BrandPalette::current();
        const std::pair<const char *, QColor> roles[] = {
            {"background", p.background}, {"panel", p.panel},
            {"surface", p.surface},       {"border", p.border},
            {"textStrong", p.textStrong}, {"textSecondary", p.textSecondary},
            {"textMuted", p.textMuted},   {"accent", p.accent},
            {"accentHover", p.accentHover}, {"onAccent", p.onAccent},
            {"success", p.success},       {"danger", p.danger},
            {"inset", p.inset},           {"primary", p.primary},
            {"onPrimary", p.onPrimary},   {"panelAlt", p.panelAlt},
            {"accentSoft", p.accentSoft}, {"text", p.text},
        };
        QPainter painter(this);
        painter.fillRect(rect(), p.background);
        int index = 0;
        for (const auto &[name, color] : roles) {
            const int column = index % 3;
            const int row = index / 3;
            ++index;
            const QRect swatch(kGap + column * (kSwatchWidth + kGap), kGap + row * kRow,
                               kSwatchWidth, kSwatchHeight);
            painter.setPen(p.border);
            painter.setBrush(color);
            painter.drawRect(swatch.adjusted(0, 0, -1, -1));
            painter.setPen(p.textStrong);
            const QRect label(swatch.left(), swatch.bottom() + 4, kSwatchWidth, kRow - kSwatchHeight - 8);
            painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromLatin1(name) + QStringLiteral("  ") + color.name());
        }
    }

private:
    static constexpr int kSwatchWidth = 200;
    static constexpr int kSwatchHeight = 44;
    static constexpr int kRow = 76;
};

QWidget *topBarScene()
{
    auto *bar = new TopBar(VorlixApp::instance()->settings(), VorlixApp::instance()->themeManager());
    bar->resize(1180, bar->height());
    return bar;
}

QAction *actionWithText(QWidget *root, const QString &text)
{
    for (QAction *action : root->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The File menu under its title with the recent workspaces beside it. The menus become
// children of the scene so that one picture holds them.
QWidget *topBarFileMenuScene()
{
    AppSettings *settings = VorlixApp::instance()->settings();
    settings->clearRecentWorkspaces();
    settings->addRecentWorkspace(QStringLiteral("ssh+devbox:///srv/api"));
    settings->addRecentWorkspace(QStringLiteral("/home/dev/vorlix"));

    auto *scene = new QWidget;
    scene->setAutoFillBackground(true);
    auto *bar = new TopBar(VorlixApp::instance()->settings(), VorlixApp::instance()->themeManager(), scene);
    bar->setGeometry(0, 0, 1180, bar->height());
    // Laid out now: the titles' places are read below.
    if (bar->layout())
        bar->layout()->activate();
    auto *menuBar = bar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
    QAction *fileAction = menuBar->actions().first();
    QMenu *file = fileAction->menu();
    QAction *recentAction = actionWithText(bar, QCoreApplication::translate("TopBar", "Recent &Workspaces"));
    QMenu *recent = recentAction->menu();
    emit recent->aboutToShow();

    const QRect title = menuBar->actionGeometry(fileAction).translated(menuBar->mapTo(scene, QPoint(0, 0)));
    // File is the first title: at the bar's trailing end when the bar runs right to left.
    const int barEnd = menuBar->mapTo(scene, QPoint(menuBar->width(), 0)).x();
    file->setParent(scene, Qt::Widget);
    file->setActiveAction(recentAction);
    file->resize(file->sizeHint());
    // Menus open towards the reading direction, as on screen.
    const bool rtl = QGuiApplication::isRightToLeft();
    file->move(rtl ? barEnd - file->width() : title.left(), bar->height());
    file->show();
    recent->setParent(scene, Qt::Widget);
    recent->resize(recent->sizeHint());
    recent->move(rtl ? file->x() - recent->width() : file->geometry().right() + 1,
                 file->y() + file->actionGeometry(recentAction).top());
    recent->show();
    scene->resize(1180, std::max(file->geometry().bottom(), recent->geometry().bottom()) + 24);
    return scene;
}

QWidget *activityBarScene(Qt::Orientation orientation)
{
    auto *bar = new ActivityBar(AccountServices::from(VorlixApp::instance()->windowServices()));
    bar->setLoggedIn(true, QStringLiteral("Dana Reyes"), QStringLiteral("dana@example.com"));
    bar->setBarOrientation(orientation);
    bar->setCurrentActivity(AppSettings::SourceControl);
    bar->setSourceControlBadge(9);
    bar->setAgentsBadge(10);
    bar->setNotificationBadge(100);
    bar->resize(orientation == Qt::Vertical ? QSize(56, 560) : QSize(420, 60));
    return bar;
}

QWidget *windowScene()
{
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    return window;
}

void pumpUntil(const std::function<bool()> &done, int ms)
{
    for (QDeadlineTimer deadline(ms); !done() && !deadline.hasExpired();) {
        QThreadPool::globalInstance()->waitForDone(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void writeSceneFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The window shown and its start-up step done.
MainWindow *shownWindow()
{
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return window;
    auto *overlay = window->findChild<QWidget *>(QStringLiteral("restoreOverlay"));
    pumpUntil([overlay] { return overlay->isHidden(); }, 2000);
    return window;
}

// "proj" opened through the window: its explorer, a file and the status line.
QWidget *windowWorkspaceScene()
{
    static QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/proj");
    writeSceneFile(root + "/src/main.cpp", "int main()\n{\n    return 0;\n}\n");
    writeSceneFile(root + "/src/app.h", "#pragma once\n");
    writeSceneFile(root + "/README.md", "# proj\n");
    writeSceneFile(root + "/CMakeLists.txt", "project(proj)\n");
    MainWindow *window = shownWindow();
    window->openRecentFolder(root);
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    auto *overlay = window->findChild<QWidget *>(QStringLiteral("restoreOverlay"));
    pumpUntil([&] { return workspace->root() == root && overlay->isHidden(); }, 5000);
    auto *editors = window->findChild<EditorArea *>();
    editors->openFile(root + QStringLiteral("/src/main.cpp"));
    auto *tree = window->findChild<SidePanel *>()->explorer()->findChild<QTreeView *>();
    pumpUntil([&] { return tree && tree->model() && tree->model()->rowCount(tree->rootIndex()) >= 3; }, 5000);
    pumpUntil([] { return false; }, 150);
    return window;
}

// The overlay that covers the window while the last workspace comes back.
QWidget *windowRestoringScene()
{
    MainWindow *window = shownWindow();
    window->setRestoringOverlayVisible(true, MainWindow::tr("Restoring workspace…"));
    return window;
}

// The about page in the window after Website (or Qt licensing) with no browser to open it: the answer shows
// beside the button, in the part of the page the user sees, and the cards keep their size.
QWidget *aboutNoBrowserScene(const QString &buttonText)
{
    MainWindow *window = shownWindow();
    window->openAbout();
    auto *about = window->findChild<AboutPage *>();
    QPushButton *website = nullptr;
    for (QPushButton *button : about ? about->findChildren<QPushButton *>() : QList<QPushButton *>()) {
        if (button->text() == buttonText)
            website = button;
    }
    if (website) {
        website->click();
        pumpUntil([] { return false; }, 200);
    }
    return window;
}

// Problems rows, three Output lines, 150 unseen Logs lines and Remote SSH current.
QWidget *bottomPanelScene()
{
    auto *panel = new BottomPanel;
    panel->setProblems(sceneDiagnostics({
        {1, "src/app/main.cpp", 42, "use of undeclared identifier 'windw'"},
        {2, "src/ui/workbench/TopBar.cpp", 118, "unused variable 'height'"},
        {3, "README.md", 7, "line is longer than 100 characters"},
    }));
    panel->setProblemsStatus(QStringLiteral("clangd: ready"));
    // Lines that come while the panel is hidden count until their tab is shown.
    panel->appendOutput(QStringLiteral("Build started"));
    panel->appendOutput(QStringLiteral("Compiling 12 files"));
    panel->appendOutput(QStringLiteral("Build finished in 4.2 s"));
    panel->ensureBuilt();
    panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"))->setCurrentIndex(BottomPanel::Output);
    for (int i = 1; i <= 150; ++i)
        panel->appendLog(QStringLiteral("[info] indexing batch %1").arg(i));
    panel->appendRemote(QStringLiteral("Connecting to devbox…"));
    panel->appendRemote(QStringLiteral("Connected: Linux devbox 6.1.0 x86_64"));
    panel->appendRemote(QStringLiteral("Vorlix host ready on port 48211"));
    panel->showRemote();
    panel->resize(900, 240);
    // The consoles take their lines on the next flush.
    QTest::qWait(80);
    return panel;
}

// The workbench with a folder open, built in Persian: right to left, Persian menus and
// explorer.
QWidget *persianWorkbenchScene()
{
    VorlixApp::instance()->settings()->setLanguage(QStringLiteral("fa_IR"));
    return windowWorkspaceScene();
}

// The Persian workbench with Settings > Agents open in the editor area: every card, field
// and choice box stays inside the pane, none cut at its left edge; long check boxes wrap.
// `atCheckBoxes` scrolls down to the agent card's check boxes.
QWidget *persianSettingsAgentsScene(bool atCheckBoxes)
{
    auto *window = static_cast<MainWindow *>(persianWorkbenchScene());
    window->findChild<EditorArea *>()->openSettings(QStringLiteral("agents"));
    pumpUntil([] { return false; }, 150);
    if (atCheckBoxes) {
        auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
        auto *scroll = stack->currentWidget()->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
        const QList<WrappingCheckBox *> boxes = stack->currentWidget()->findChildren<WrappingCheckBox *>();
        if (scroll && !boxes.isEmpty()) {
            scroll->ensureWidgetVisible(boxes.first(), 0, 200);
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 260);
        }
        pumpUntil([] { return false; }, 100);
    }
    return window;
}

// The Persian workbench on a repository of 500 new files and a few words to find: Source
// Control's counts (git's own total, and how many of them are listed) or the search's, in
// Persian digits.
QWidget *persianCountsScene(bool search)
{
    static QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/proj");
    if (!QFileInfo::exists(root + QStringLiteral("/.git"))) {
        QDir().mkpath(root);
        TestSupport::GitTestRepo::init(root);
        for (int i = 0; i < 500; ++i)
            writeSceneFile(root + QStringLiteral("/n%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                           i < 12 ? "a token here\nand one more token\n" : "x\n");
    }
    VorlixApp::instance()->settings()->setLanguage(QStringLiteral("fa_IR"));
    MainWindow *window = shownWindow();
    window->openRecentFolder(root);
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    auto *overlay = window->findChild<QWidget *>(QStringLiteral("restoreOverlay"));
    pumpUntil([&] { return workspace->root() == root && overlay->isHidden(); }, 5000);
    if (search) {
        window->focusSearch();
        pumpUntil([] { return false; }, 100);
        if (auto *query = window->findChild<QLineEdit *>(QStringLiteral("findQuery"))) {
            query->setText(QStringLiteral("token"));
            QTest::keyClick(query, Qt::Key_Return);
        }
        auto *results = window->findChild<QTreeWidget *>(QStringLiteral("findResults"));
        pumpUntil([results] { return results && results->topLevelItemCount() >= 12; }, 20000);
    } else {
        window->focusScm();
        QLabel *hint = nullptr;
        pumpUntil([window, &hint] {
            for (QLabel *label : window->findChildren<QLabel *>(QStringLiteral("scmSectionHint"))) {
                if (label->isVisibleTo(window))
                    hint = label;
            }
            return hint != nullptr;
        }, 30000);
        // Scrolled to the end of the list, where it says how many more there are.
        pumpUntil([] { return false; }, 300);
        for (QWidget *up = hint; up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(hint, 0, 40);
                break;
            }
        }
    }
    pumpUntil([] { return false; }, 200);
    return window;
}

} // namespace

VORLIX_UI_SCENE("persian-scm-counts", [] { return persianCountsScene(false); });
VORLIX_UI_SCENE("persian-search-counts", [] { return persianCountsScene(true); });
VORLIX_UI_SCENE("window", [] { return windowScene(); });
VORLIX_UI_SCENE("persian-settings-agents", [] { return persianSettingsAgentsScene(false); });
VORLIX_UI_SCENE("persian-settings-agents-checks", [] { return persianSettingsAgentsScene(true); });
VORLIX_UI_SCENE("persian-workbench", [] { return persianWorkbenchScene(); });
VORLIX_UI_SCENE("window-workspace", [] { return windowWorkspaceScene(); });
VORLIX_UI_SCENE("window-restoring", [] { return windowRestoringScene(); });
VORLIX_UI_SCENE("about-no-browser", [] { return aboutNoBrowserScene(AboutPage::tr("Website")); });
VORLIX_UI_SCENE("about-no-browser-licensing", [] { return aboutNoBrowserScene(AboutPage::tr("Qt licensing")); });
VORLIX_UI_SCENE("bottom-panel", [] { return bottomPanelScene(); });
VORLIX_UI_SCENE("topbar", [] { return topBarScene(); });
VORLIX_UI_SCENE("topbar-file-menu", [] { return topBarFileMenuScene(); });
VORLIX_UI_SCENE("activitybar", [] { return activityBarScene(Qt::Vertical); });
VORLIX_UI_SCENE("activitybar-horizontal", [] { return activityBarScene(Qt::Horizontal); });

VORLIX_UI_SCENE("brand", [] { return static_cast<QWidget *>(new BrandScene); });
VORLIX_UI_SCENE("palette", [] { return static_cast<QWidget *>(new PaletteScene); });
// The chrome's styled pieces, one of each look the style sheets give them.
VORLIX_UI_SCENE("gallery", [] { return static_cast<QWidget *>(new WorkbenchGallery); });
