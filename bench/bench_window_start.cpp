// The window's start with a 10,000-file folder to open: from main() to the first painted
// frame, and the process's peak RSS, next to a bare QMainWindow holding a QPlainTextEdit
// under the same style sheet, each in a process of its own (offscreen), median of 5 runs.
// Also: until the files tree lists the folder, and what the first frame waited for; the
// same start with a folder of 1,000,000 files against the 10,000-file one; and the whole
// process as a user meets it, from the command to its first window mapped on a private
// Xvfb, next to a bare QMainWindow with a QPlainTextEdit linked to the same Qt libraries.
// A child run given VORLIX_BENCH_FRAME_ONLY ends at its first frame (for a profiler), and
// one given VORLIX_BENCH_SHOT=file.png saves that frame there to look at.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/WindowLaunch.h"
#include "settings/AppSettings.h"
#include "ui/workbench/MainWindow.h"

#include "BenchSupport.h"
#include "BenchX11Map.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kFiles = 10000;
constexpr int kLargeFiles = 1000000;

QElapsedTimer &sinceMain()
{
    static QElapsedTimer clock;
    return clock;
}

double elapsedMs()
{
    return double(sinceMain().nsecsElapsed()) / 1e6;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Notes the end of the first paint of `window`: the paint pass runs in one go, so a zero
// timer queued from its first paint event fires once the frame is done.
class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QWidget *window)
        : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    double ms = -1;
    long rssKb = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                ms = elapsedMs();
                rssKb = peakRssKb();
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_seen = false;
};

// Runs the loop until `done` holds or `limitMs` passes.
template<typename Done>
void settle(Done done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The product's start as main() runs it, with `folder` to open; prints
// "frame_ms rss_kb listed_ms rss_after_kb".
int runOurs(int argc, char **argv, const QString &folder, const QString &sheetOut)
{
    QApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QApplication::setOrganizationDomain(VorlixApp::organizationDomainName());
    QApplication::setApplicationName(QStringLiteral("Vorlix"));
    VorlixApp app(argc, argv);
    const double appMs = elapsedMs();
    app.settings()->setLocalApiEnabled(false);
    app.setHeadless(false);
    WindowLaunch launch;
    launch.openFolder = folder;
    app.setWindowLaunch(launch);
    app.bootstrap();
    const double bootMs = elapsedMs();
    MainWindow window(VorlixApp::instance()->windowServices());
    const double builtMs = elapsedMs();
    FirstFrame frame(&window);
    window.show();
    const double shownMs = elapsedMs();
    settle([&frame] { return frame.ms >= 0; }, 30000);
    // A profile of the start alone (callgrind, perf) ends here.
    if (qEnvironmentVariableIsSet("VORLIX_BENCH_SHOT"))
        window.grab().save(qEnvironmentVariable("VORLIX_BENCH_SHOT"));
    if (qEnvironmentVariableIsSet("VORLIX_BENCH_FRAME_ONLY"))
        std::_Exit(0);
    int widgets = 0;
    int shown = 0;
    QHash<QString, int> hiddenByTop;
    for (QWidget *w : window.findChildren<QWidget *>()) {
        ++widgets;
        if (w->isVisible()) {
            ++shown;
            continue;
        }
        // The outermost hidden ancestor below a shown one names the hidden part.
        QWidget *top = w;
        while (top->parentWidget() && !top->parentWidget()->isVisible() && top->parentWidget() != &window)
            top = top->parentWidget();
        ++hiddenByTop[QString::fromLatin1(top->metaObject()->className()) + QLatin1Char('#') + top->objectName()];
    }
    std::fprintf(stderr, "app %.1f, bootstrap %.1f, window built %.1f, shown %.1f, first frame %.1f; widgets %d, shown %d\n",
                 appMs, bootMs, builtMs, shownMs, frame.ms, widgets, shown);
    for (auto it = hiddenByTop.cbegin(); it != hiddenByTop.cend(); ++it) {
        if (it.value() >= 5)
            std::fprintf(stderr, "  hidden: %s %d\n", qPrintable(it.key()), it.value());
    }
    // The files tree lists the folder's first level (its 20 top folders).
    double listedMs = -1;
    settle([&listedMs] {
        for (QWidget *w : QApplication::allWidgets()) {
            auto *tree = qobject_cast<QTreeView *>(w);
            if (!tree || !tree->model() || tree->objectName() != QLatin1String("fileExplorerTree"))
                continue;
            QAbstractItemModel *model = tree->model();
            const int top = model->rowCount();
            if (top >= 20 || (top == 1 && model->rowCount(model->index(0, 0)) >= 20)) {
                listedMs = elapsedMs();
                return true;
            }
        }
        return false;
    }, 30000);
    settle([] { return false; }, 1500);
    if (!sheetOut.isEmpty()) {
        QFile out(sheetOut);
        if (out.open(QIODevice::WriteOnly))
            out.write(qApp->styleSheet().toUtf8());
    }
    std::printf("%.3f %ld %.3f %ld\n", frame.ms, frame.rssKb, listedMs, peakRssKb());
    return 0;
}

// A bare QMainWindow with a QPlainTextEdit under `sheet`; prints "frame_ms rss_kb".
int runPeer(int argc, char **argv, const QString &sheetPath)
{
    QApplication app(argc, argv);
    QFile file(sheetPath);
    if (file.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(file.readAll()));
    QMainWindow window;
    window.resize(1180, 760);
    window.setCentralWidget(new QPlainTextEdit(&window));
    FirstFrame frame(&window);
    window.show();
    settle([&frame] { return frame.ms >= 0; }, 30000);
    if (qEnvironmentVariableIsSet("VORLIX_BENCH_FRAME_ONLY"))
        std::_Exit(0);
    std::printf("%.3f %ld\n", frame.ms, frame.rssKb);
    return 0;
}

// `files` empty files, 100 to a folder, in 100 top folders of 100 folders each; the
// 1,000,000-file tree of a large repository, made with plain system calls.
bool buildLargeFolder(const QString &root, int files)
{
    const QByteArray base = QFile::encodeName(root);
    for (int i = 0; i < files; ++i) {
        const QByteArray dir = base + "/d" + QByteArray::number(i / 10000) + "/e" + QByteArray::number(i / 100 % 100);
        if (i % 100 == 0 && !QDir().mkpath(QFile::decodeName(dir)))
            return false;
        const QByteArray name = dir + "/f" + QByteArray::number(i) + ".cpp";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

bool buildFolder(const QString &root)
{
    const QByteArray text = "int value = 1;\n";
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = root + QStringLiteral("/d%1/e%2").arg(i / 500).arg(i / 50 % 10);
        if (i % 50 == 0 && !QDir().mkpath(dir))
            return false;
        QFile f(dir + QStringLiteral("/f%1.cpp").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
    }
    return true;
}

// One child run: its printed numbers, empty when it failed.
QList<double> runChild(const QStringList &args, const QString &home, QString *notes = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), home + QLatin1Char('/') + QString::fromLatin1(name).toLower());
    env.insert(QStringLiteral("VORLIX_SETTINGS_INI"), home + QStringLiteral("/bench.ini"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    if (notes) {
        notes->clear();
        for (const QByteArray &line : p.readAllStandardError().split('\n')) {
            if (line.startsWith("app ") || line.startsWith("  hidden:"))
                *notes += QString::fromUtf8(line) + QLatin1Char('\n');
        }
    }
    QList<double> out;
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray &word : lines.last().split(' '))
        out << word.toDouble();
    return out;
}



struct StartRuns
{
    std::vector<double> frame, rss, listed, rssAfter;
};

// `runs` starts of ours with `root` to open, each in a fresh home; false when one failed.
bool runOursRepeatedly(const QTemporaryDir &dir, const QString &tag, const QString &root, const QString &sheet,
                       int runs, StartRuns *out, QString *notes, std::vector<double> *peerFrame = nullptr,
                       std::vector<double> *peerRss = nullptr)
{
    for (int run = 0; run < runs; ++run) {
        // A fresh home each run: nothing remembered from the one before.
        const QString home = dir.filePath(QStringLiteral("home-%1-%2").arg(tag).arg(run));
        QDir().mkpath(home);
        const QList<double> ours = runChild({QStringLiteral("--ours"), root, sheet}, home, notes);
        if (ours.size() < 4)
            return false;
        out->frame.push_back(ours.at(0));
        out->rss.push_back(ours.at(1) / 1024.0);
        out->listed.push_back(ours.at(2));
        out->rssAfter.push_back(ours.at(3) / 1024.0);
        if (peerFrame) {
            const QList<double> peer = runChild({QStringLiteral("--peer"), sheet}, home);
            if (peer.size() < 2)
                return false;
            peerFrame->push_back(peer.at(0));
            peerRss->push_back(peer.at(1) / 1024.0);
        }
    }
    return true;
}

// The environment of one whole-process start: the machine's, a fresh home, the display.
std::vector<std::string> processEnvironment(const QString &home, const std::string &display)
{
    std::vector<std::string> env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys()) {
        if (key == QLatin1String("QT_QPA_PLATFORM") || key == QLatin1String("DISPLAY")
            || key == QLatin1String("WAYLAND_DISPLAY") || key.startsWith(QLatin1String("XDG_"))
            || key == QLatin1String("HOME") || key == QLatin1String("VORLIX_SETTINGS_INI"))
            continue;
        env.push_back((key + QLatin1Char('=') + system.value(key)).toStdString());
    }
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.push_back("HOME=" + home.toStdString());
    env.push_back("XDG_CONFIG_HOME=" + (home + QStringLiteral("/config")).toStdString());
    env.push_back("XDG_DATA_HOME=" + (home + QStringLiteral("/data")).toStdString());
    env.push_back("XDG_CACHE_HOME=" + (home + QStringLiteral("/cache")).toStdString());
    env.push_back("XDG_RUNTIME_DIR=" + (home + QStringLiteral("/runtime")).toStdString());
    env.push_back("DISPLAY=" + display);
    return env;
}

} // namespace

int main(int argc, char **argv)
{
    sinceMain().start();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 3 && qstrcmp(argv[1], "--ours") == 0)
        return runOurs(argc, argv, QString::fromLocal8Bit(argv[2]),
                       argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    if (argc >= 3 && qstrcmp(argv[1], "--peer") == 0)
        return runPeer(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/folder");
    if (!dir.isValid() || !buildFolder(root)) {
        std::fprintf(stderr, "bench_window_start: could not build the folder\n");
        return 1;
    }
    // The new folder's writes reach the disk before any start is timed, so no start pays
    // for writes still in flight.
    ::sync();
    const QString sheet = dir.filePath(QStringLiteral("sheet.qss"));
    QString notes;
    StartRuns ours;
    std::vector<double> peerFrame, peerRss;
    if (!runOursRepeatedly(dir, QStringLiteral("small"), root, sheet, 5, &ours, &notes, &peerFrame, &peerRss)) {
        std::fprintf(stderr, "bench_window_start: a run failed\n");
        return 1;
    }
    QElapsedTimer made;
    made.start();
    const QString largeRoot = QDir(dir.path()).canonicalPath() + QStringLiteral("/large");
    StartRuns large;
    QString largeNotes;
    if (!buildLargeFolder(largeRoot, kLargeFiles)) {
        std::fprintf(stderr, "bench_window_start: could not build the large folder\n");
        return 1;
    }
    const double madeS = made.elapsed() / 1000.0;
    ::sync();
    // Each large start next to a small one, taking turns at going first, so both meet the
    // same caches.
    StartRuns small;
    for (int run = 0; run < 4; ++run) {
        const auto startLarge = [&] {
            return runOursRepeatedly(dir, QStringLiteral("large%1").arg(run), largeRoot, QString(), 1, &large, &largeNotes);
        };
        const auto startSmall = [&] {
            return runOursRepeatedly(dir, QStringLiteral("small%1").arg(run), root, QString(), 1, &small, &largeNotes);
        };
        if (run % 2 == 0 ? !startLarge() || !startSmall() : !startSmall() || !startLarge()) {
            std::fprintf(stderr, "bench_window_start: a run with the large folder failed\n");
            return 1;
        }
    }

    // The whole process: from the command to its first window mapped on a private Xvfb.
    std::vector<double> processOurs, processPeer, processOursRss;
    pid_t xvfb = 0;
    const std::string display = BenchX11::startXvfb(&xvfb);
    if (display.empty())
        std::fprintf(stderr, "bench_window_start: no Xvfb started\n");
    if (!display.empty()) {
        // A start that maps no window within the time is tried again, at most twice.
        int failures = 0;
        for (int run = 0; run < 5 && failures < 3; ++run) {
            const QString home = dir.filePath(QStringLiteral("home-process-%1-%2").arg(run).arg(failures));
            long rss = 0;
            const double mine = BenchX11::msToFirstMap(display, {VORLIX_EXE, "--open-folder", root.toStdString()},
                                                       processEnvironment(home, display), 30000, &rss);
            const double bare = BenchX11::msToFirstMap(display, {WINDOW_BARE_EXE},
                                                       processEnvironment(home + QStringLiteral("-peer"), display), 30000);
            if (mine < 0 || bare < 0) {
                std::fprintf(stderr, "bench_window_start: no window mapped on %s (ours %.1f, peer %.1f)\n",
                             display.c_str(), mine, bare);
                ++failures;
                --run;
                continue;
            }
            processOurs.push_back(mine);
            processOursRss.push_back(rss / 1024.0);
            processPeer.push_back(bare);
        }
        BenchX11::stopXvfb(xvfb);
    }

    using BenchSupport::median;
    std::printf("bench_window_start: %d files in the folder; peer: a bare QMainWindow with a QPlainTextEdit, same style sheet\n",
                kFiles);
    std::printf("%-50s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    constexpr int kWidth = 50;
    const double frame = median(ours.frame);
    const double peer = median(peerFrame);
    BenchSupport::printGoalRow(QStringLiteral("main() to first painted frame, ms"), BenchSupport::ms(frame),
                               BenchSupport::ms(peer), QString::number(frame / peer, 'f', 2) + "x",
                               QStringLiteral("<=1.5x"), frame <= 1.5 * peer, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS at the first frame, MB"), BenchSupport::ms(median(ours.rss)),
                               BenchSupport::ms(median(peerRss)),
                               QString::number(median(ours.rss) / median(peerRss), 'f', 2) + "x",
                               QStringLiteral("<=150 MB"), median(ours.rss) <= 150, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS, folder listed and 1.5 s idle, MB"),
                               BenchSupport::ms(median(ours.rssAfter)), QStringLiteral("n/a"),
                               QStringLiteral("n/a"), QStringLiteral("<=150 MB"),
                               median(ours.rssAfter) <= 150, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("main() to the files tree listing the folder, ms"),
                               BenchSupport::ms(median(ours.listed)), QStringLiteral("n/a"),
                               QStringLiteral("n/a"), QStringLiteral("-"), true, kWidth);
    // The large folder against the small one, both ours.
    const double largeFrame = median(large.frame);
    const double smallFrame = median(small.frame);
    const bool largeMet = largeFrame <= 1.2 * smallFrame;
    BenchSupport::printGoalRow(QStringLiteral("first frame, 1,000,000 files (peer: 10,000), ms"),
                               BenchSupport::ms(largeFrame), BenchSupport::ms(smallFrame),
                               QString::number(largeFrame / smallFrame, 'f', 2) + "x", QStringLiteral("<=1.2x"),
                               largeMet, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS at the first frame, 1,000,000 files, MB"),
                               BenchSupport::ms(median(large.rss)), QStringLiteral("n/a"), QStringLiteral("n/a"),
                               QStringLiteral("<=400 MB"), median(large.rss) <= 400, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS, 1,000,000 files listed, 1.5 s idle, MB"),
                               BenchSupport::ms(median(large.rssAfter)), QStringLiteral("n/a"), QStringLiteral("n/a"),
                               QStringLiteral("<=400 MB"), median(large.rssAfter) <= 400, kWidth);
    BenchSupport::printGoalRow(QStringLiteral("main() to the tree listing, 1,000,000 files, ms"),
                               BenchSupport::ms(median(large.listed)), QStringLiteral("n/a"), QStringLiteral("n/a"),
                               QStringLiteral("-"), true, kWidth);
    bool processMet = true;
    if (processOurs.empty()) {
        std::printf("%-*s %12s %12s %8s  %-28s %s\n", kWidth, "command to first window mapped (Xvfb), ms", "n/a",
                    "n/a", "n/a", "<=1.5x", "skipped: no Xvfb");
    } else {
        const double mine = median(processOurs);
        const double bare = median(processPeer);
        processMet = mine <= 1.5 * bare;
        BenchSupport::printGoalRow(QStringLiteral("command to first window mapped (Xvfb), ms"), BenchSupport::ms(mine),
                                   BenchSupport::ms(bare), QString::number(mine / bare, 'f', 2) + "x",
                                   QStringLiteral("<=1.5x"), processMet, kWidth);
        BenchSupport::printGoalRow(QStringLiteral("peak RSS of that process, MB"), BenchSupport::ms(median(processOursRss)),
                                   QStringLiteral("n/a"), QStringLiteral("n/a"), QStringLiteral("-"), true, kWidth);
    }
    // Where the last run's start went (ms since main()), and the widgets the first frame
    // built without showing them, by the hidden part that holds them.
    std::printf("\nthe large folder (%d empty files) took %.1f s to make\n", kLargeFiles, madeS);
    std::printf("the last run, ms from main(): %s", qPrintable(notes));
    const bool met = frame <= 1.5 * peer && median(ours.rssAfter) <= 150 && largeMet && median(large.rss) <= 400
                     && median(large.rssAfter) <= 400 && processMet;
    return met ? 0 : 2;
}
