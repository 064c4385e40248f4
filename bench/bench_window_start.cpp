// The window's start with a 10,000-file folder to open: from main() to the first painted
// frame, and the process's peak RSS, next to a bare QMainWindow holding a QPlainTextEdit
// under the same style sheet, each in a process of its own (offscreen), median of 5 runs.
// Also: until the files tree lists the folder, and what the first frame waited for.

#include "app/VorlixApp.h"
#include "app/WindowLaunch.h"
#include "settings/AppSettings.h"
#include "ui/workbench/MainWindow.h"

#include "BenchSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kFiles = 10000;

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
    MainWindow window;
    const double builtMs = elapsedMs();
    FirstFrame frame(&window);
    window.show();
    const double shownMs = elapsedMs();
    settle([&frame] { return frame.ms >= 0; }, 30000);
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
    std::printf("%.3f %ld\n", frame.ms, frame.rssKb);
    return 0;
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
    const QString sheet = dir.filePath(QStringLiteral("sheet.qss"));
    QString notes;
    std::vector<double> oursFrame, oursRss, oursListed, oursRssAfter, peerFrame, peerRss;
    for (int run = 0; run < 5; ++run) {
        // A fresh home each run: nothing remembered from the one before.
        const QString home = dir.filePath(QStringLiteral("home%1").arg(run));
        QDir().mkpath(home);
        const QList<double> ours = runChild({QStringLiteral("--ours"), root, sheet}, home, &notes);
        const QList<double> peer = runChild({QStringLiteral("--peer"), sheet}, home);
        if (ours.size() < 4 || peer.size() < 2) {
            std::fprintf(stderr, "bench_window_start: a run failed\n");
            return 1;
        }
        oursFrame.push_back(ours.at(0));
        oursRss.push_back(ours.at(1) / 1024.0);
        oursListed.push_back(ours.at(2));
        oursRssAfter.push_back(ours.at(3) / 1024.0);
        peerFrame.push_back(peer.at(0));
        peerRss.push_back(peer.at(1) / 1024.0);
    }
    using BenchSupport::median;
    std::printf("bench_window_start: %d files in the folder; peer: a bare QMainWindow with a QPlainTextEdit, same style sheet\n",
                kFiles);
    std::printf("%-44s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    const double frame = median(oursFrame);
    const double peer = median(peerFrame);
    BenchSupport::printGoalRow(QStringLiteral("main() to first painted frame, ms"), BenchSupport::ms(frame),
                               BenchSupport::ms(peer), QString::number(frame / peer, 'f', 2) + "x",
                               QStringLiteral("<=1.5x"), frame <= 1.5 * peer, 44);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS at the first frame, MB"), BenchSupport::ms(median(oursRss)),
                               BenchSupport::ms(median(peerRss)),
                               QString::number(median(oursRss) / median(peerRss), 'f', 2) + "x",
                               QStringLiteral("<=150 MB"), median(oursRss) <= 150, 44);
    BenchSupport::printGoalRow(QStringLiteral("peak RSS, folder listed and 1.5 s idle, MB"),
                               BenchSupport::ms(median(oursRssAfter)), QStringLiteral("n/a"),
                               QStringLiteral("n/a"), QStringLiteral("<=150 MB"),
                               median(oursRssAfter) <= 150, 44);
    BenchSupport::printGoalRow(QStringLiteral("main() to the files tree listing the folder, ms"),
                               BenchSupport::ms(median(oursListed)), QStringLiteral("n/a"),
                               QStringLiteral("n/a"), QStringLiteral("-"), true, 44);
    // Where the last run's start went (ms since main()), and the widgets the first frame
    // built without showing them, by the hidden part that holds them.
    std::printf("\nthe last run, ms from main(): %s", qPrintable(notes));
    return frame <= 1.5 * peer && median(oursRssAfter) <= 150 ? 0 : 2;
}
