/*
 * Runs the harness program as a child process and checks the pictures it writes. A setup step asks
 * it for its scene names, renders each scene in every theme into one temporary directory and keeps
 * the sizes the program printed. The sweep, theme and golden tests read those files instead of
 * rendering again, so they rely on the setup having succeeded. Golden pictures are compared by a
 * second program, judged by its exit code and output. The size and bad command line tests start
 * the harness themselves.
 */
#include "UiTestKit.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

namespace {

const QString kHarness = QStringLiteral(VORLIX_UI_HARNESS);
// Each name is also the suffix of a picture file, as in "palette-dark.png", so it must be spelled
// as the harness spells it.
const QStringList kThemes{"light", "dark", "classic-light", "classic-dark"};

TestSupport::ProcessResult harness(const QStringList &args)
{
    return TestSupport::runProcess(kHarness, args, QByteArray(), 120000);
}

// Compares each pixel with the top left one and stops at the first difference, so true means a
// blank picture. The image must not be null, because pixel (0, 0) has to exist; the caller checks
// that first.
bool oneColour(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

} // namespace

class TestHarness : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_out.isValid());
        const TestSupport::ProcessResult list = harness({"--list"});
        QCOMPARE(list.exitCode, 0);
        // The output ends in a newline or may hold blank lines; skipping empty parts keeps a
        // nameless scene out of the list.
        m_scenes = QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(m_scenes.contains(QStringLiteral("brand")));
        QVERIFY(m_scenes.contains(QStringLiteral("palette")));
        // Every scene once, in every theme, at its own size.
        for (const QString &scene : m_scenes) {
            // With "all", the one name given here, such as "brand.png", becomes one file per
            // theme, "brand-light.png" and so on, which the later tests open.
            const TestSupport::ProcessResult run =
                harness({"--scene", scene, "--theme", "all", "--out", m_out.filePath(scene + ".png")});
            QVERIFY2(run.exitCode == 0, run.err.constData());
            // One line per picture: its path and its size.
            for (const QByteArray &line : run.out.split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                // The empty piece after the last newline has a single part and is passed over
                // here.
                if (parts.size() == 2)
                    m_reported[QString::fromUtf8(parts[0])] = QString::fromUtf8(parts[1]);
            }
        }
    }

    void everySceneInEveryTheme_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("theme");
        // Qt Test calls this after initTestCase, so the scene list is already filled.
        for (const QString &scene : m_scenes) {
            for (const QString &theme : kThemes)
                QTest::addRow("%s %s", qPrintable(scene), qPrintable(theme)) << scene << theme;
        }
    }

    void everySceneInEveryTheme()
    {
        QFETCH(QString, scene);
        QFETCH(QString, theme);
        const QString path = m_out.filePath(scene + u'-' + theme + ".png");
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        // The map is keyed by the path the harness printed, hence the absolute form. A picture
        // that was not reported gives an empty string, which fails the comparison below.
        const QString reported = m_reported.value(QFileInfo(path).absoluteFilePath());
        QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), reported);
        // The light picture is the reference: a theme may change colours but not the size of a
        // scene.
        QCOMPARE(image.size(), QImage(m_out.filePath(scene + "-light.png")).size());
        QVERIFY2(!oneColour(image), qPrintable(path));
    }

    void askedSize()
    {
        // With a single theme the file name is used as given, without a theme suffix.
        const QString path = m_out.filePath(QStringLiteral("sized.png"));
        const TestSupport::ProcessResult run =
            harness({"--scene", "palette", "--theme", "dark", "--size", "500x300", "--out", path});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(QImage(path).size(), QSize(500, 300));
    }

    void themesPaintDifferently()
    {
        // A set keeps equal contents once, so two themes that paint the same pixels would leave
        // three entries instead of four.
        QSet<QByteArray> pictures;
        for (const QString &theme : kThemes) {
            const QImage image(m_out.filePath("palette-" + theme + ".png"));
            pictures.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()),
                                       image.sizeInBytes()));
        }
        QCOMPARE(pictures.size(), kThemes.size());
    }

    void scenesMatchTheirGoldens_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("theme");
        for (const char *scene : {"brand", "gallery"}) {
            for (const QString &theme : kThemes)
                QTest::addRow("%s %s", scene, qPrintable(theme)) << QString::fromLatin1(scene) << theme;
        }
        // Rendered markdown in the bundled font; the two brand themes are enough.
        for (const char *theme : {"light", "dark"})
            QTest::addRow("transcript-markdown %s", theme)
                << QStringLiteral("transcript-markdown") << QString::fromLatin1(theme);
    }

    void scenesMatchTheirGoldens()
    {
        QFETCH(QString, scene);
        QFETCH(QString, theme);
        const QString shot = m_out.filePath(scene + u'-' + theme + ".png");
        const QString golden = QStringLiteral(VORLIX_UI_GOLDEN_DIR "/") + scene + u'-' + theme + ".png";
        // Checked first, so that an absent golden is reported by its path and not as a difference.
        QVERIFY2(QFileInfo::exists(golden), qPrintable(golden));
        const TestSupport::ProcessResult compare =
            TestSupport::runProcess(QStringLiteral(VORLIX_UI_COMPARE_GOLDEN), {shot, golden});
        // Exit code 77 means the comparison could not be made; its error output becomes the reason
        // for the skip.
        if (compare.exitCode == 77)
            QSKIP(compare.err.constData());
        QVERIFY2(compare.exitCode == 0,
                 qPrintable(QStringLiteral("%1 differs from %2: %3 %4")
                                .arg(shot, golden, QString::fromUtf8(compare.out.trimmed()),
                                     QString::fromUtf8(compare.err.trimmed()))));
        // Exit code 0 is not enough: the printed result must also be exactly 0.
        QCOMPARE(compare.out.trimmed(), QByteArray("0"));
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        // Status 2 stands for a scene that is absent or unknown, status 1 for a bad option or
        // option value.
        QTest::newRow("unknown scene") << QStringList{"--scene", "no-such-scene"} << 2;
        QTest::newRow("no scene") << QStringList{} << 2;
        QTest::newRow("unknown theme") << QStringList{"--scene", "brand", "--theme", "sepia"} << 1;
        QTest::newRow("bad size") << QStringList{"--scene", "brand", "--size", "12"} << 1;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1;
    }

    void badCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const TestSupport::ProcessResult run = harness(args);
        QCOMPARE(run.exitCode, status);
        // The newlines on both sides make "brand" match as a whole line, not as part of a longer
        // name.
        if (status == 2) // the scenes are listed for the person who mistyped one
            QVERIFY2(run.err.contains("\nbrand\n"), run.err.constData());
    }

private:
    QTemporaryDir m_out;
    QStringList m_scenes;
    // Picture path as printed by the harness, mapped to its size as text, such as "500x300".
    QMap<QString, QString> m_reported;
};

VORLIX_UI_TEST_MAIN(TestHarness)

#include "tst_harness.moc"
