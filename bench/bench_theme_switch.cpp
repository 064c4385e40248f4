// Times ThemeManager::applyResolvedTheme for three switches over a window and 2,000 styled
// labels, against QApplication::setStyleSheet of the same final sheet text in the same run:
// the cost of reading and recolouring the sheet (and setting palette and font) on top of
// the toolkit's own re-polish.
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "settings/AppSettings.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/ThemeManager.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

constexpr int kLabels = 2000;
constexpr int kRuns = 5;

QString sheetFor(ThemeManager::ResolvedTheme theme)
{
    const bool dark = theme == ThemeManager::Dark || theme == ThemeManager::ClassicDark;
    QFile file(dark ? QStringLiteral(":/themes/dark.qss") : QStringLiteral(":/themes/light.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString sheet = QString::fromUtf8(file.readAll());
    if (theme == ThemeManager::ClassicDark)
        return ThemeManager::remapStylesheet(sheet, BrandPalette::dark(), BrandPalette::classicDark());
    if (theme == ThemeManager::ClassicLight)
        return ThemeManager::remapStylesheet(sheet, BrandPalette::light(), BrandPalette::classicLight());
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("bench.ini")).toUtf8());
    QApplication app(argc, argv);
    AppSettings settings;
    ThemeManager manager(&settings);

    MainWindow window(VorlixApp::instance()->windowServices());
    window.resize(1280, 800);
    auto *area = new QScrollArea;
    auto *host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    const char *names[] = {"mutedLabel", "sectionHint", "errorLabel", "sidePanelTitle",
                           "scmFileName", "agentSessionTitle", "chatToolDetail", "aboutFactValue"};
    for (int i = 0; i < kLabels; ++i) {
        auto *label = new QLabel(QStringLiteral("Label %1").arg(i));
        label->setObjectName(QString::fromLatin1(names[i % 8]));
        layout->addWidget(label);
    }
    area->setWidget(host);
    window.setCentralWidget(area);
    window.show();
    manager.applyResolvedTheme(ThemeManager::Light);
    QCoreApplication::processEvents();

    struct Switch
    {
        const char *name;
        ThemeManager::ResolvedTheme from;
        ThemeManager::ResolvedTheme to;
    };
    const Switch switches[] = {
        {"light -> dark", ThemeManager::Light, ThemeManager::Dark},
        {"dark -> classic dark", ThemeManager::Dark, ThemeManager::ClassicDark},
        {"classic dark -> light", ThemeManager::ClassicDark, ThemeManager::Light},
    };

    std::printf("%-24s %12s %16s %8s %8s\n", "switch", "ours ms", "setStyleSheet ms", "ratio",
                "goal");
    QElapsedTimer timer;
    for (const Switch &s : switches) {
        const QString target = sheetFor(s.to);
        std::vector<double> ours, peer;
        for (int run = 0; run < kRuns; ++run) {
            manager.applyResolvedTheme(s.from);
            QCoreApplication::processEvents();
            timer.start();
            manager.applyResolvedTheme(s.to);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);

            manager.applyResolvedTheme(s.from);
            QCoreApplication::processEvents();
            timer.restart();
            app.setStyleSheet(target);
            peer.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        const double o = BenchSupport::median(ours);
        const double p = BenchSupport::median(peer);
        const double ratio = p > 0 ? o / p : 0.0;
        std::printf("%-24s %12s %16s %7.2fx %8s %s\n", s.name, qPrintable(BenchSupport::ms(o)),
                    qPrintable(BenchSupport::ms(p)), ratio, "<=1.25x",
                    BenchSupport::verdict(o >= 0 && p > 0 && ratio <= 1.25, QString::fromUtf8(s.name),
                                          QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2),
                                          QStringLiteral("<= 1.25x")));
    }
    return 0;
}
