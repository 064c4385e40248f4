// Quitting ends every blocking hop of the process for good, so these rows run apart.
#include "SessionTestKit.h"

#include "settings/AppSettings.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using SessionTestKit::Kit;
using SessionTestKit::PoolGate;

namespace {

// Runs the application's event loop once and leaves it, as a quit does.
void quitOnce()
{
    // The zero timer is queued before exec() starts, because a quit() called with no loop running
    // would be lost. It fires on the first turn, so exec() returns and the application announces
    // its quit.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// A file without the key yields an undefined value, whose toArray() is empty, so nothing
// interrupted and no list at all read the same here.
QStringList interrupted(const QString &file)
{
    QStringList out;
    for (const QJsonValue &v :
         SessionTestKit::readJson(file).value(QLatin1String("interrupted_ids")).toArray())
        out << v.toString();
    return out;
}

} // namespace

class TestSessionQuit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppSettings> m_settings;

private slots:
    void initTestCase()
    {
        // The variable has to be in place before the settings object is built, so that the object
        // can pick up the temporary path from the start.
        qputenv("VORLIX_SETTINGS_INI", m_dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
    }
    void cleanup() { SessionTestKit::clearAppData(); }

    void interruptedAtQuit_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("continue_interrupted_agents on") << true;
        QTest::newRow("continue_interrupted_agents off") << false;
    }
    void interruptedAtQuit()
    {
        QFETCH(bool, resume);
        m_settings->setPreference(QStringLiteral("continue_interrupted_agents"), resume);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString a = kit.service->create(QStringLiteral("a"));
        const QString b = kit.service->create(QStringLiteral("b"));
        const QString idle = kit.service->create(QStringLiteral("idle"));
        kit.service->bindTask(a, QStringLiteral("t1"));
        kit.service->bindTask(b, QStringLiteral("t2"));

        quitOnce();
        // Only a and b are bound to tasks, so they are the ones expected when the preference is
        // on; idle must not appear. The ids are sorted on both sides because their order is not
        // part of the check.
        QCOMPARE(sorted(interrupted(kit.file())), resume ? sorted({a, b}) : QStringList());
        // The conversations themselves are kept under either preference, newest first: created a,
        // b, idle and read back idle, b, a.
        QCOMPARE(SessionTestKit::fileIds(kit.file()), (QStringList{idle, b, a}));
    }

    void quitDuringLoad()
    {
        m_settings->setPreference(QStringLiteral("continue_interrupted_agents"), true);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        const QString a = kit.service->create(QStringLiteral("a"));
        kit.service->persist();
        // Binding comes after persist(), so the saved file does not know of it. A save made by the
        // quit would therefore show up as a in the interrupted list of folder A.
        kit.service->bindTask(a, QStringLiteral("t1"));
        PoolGate gate;
        QVERIFY(gate.holding());
        kit.workspace.open(kit.folderB.path());
        // The gate is held from before the folder change until after the checks, so the quit falls
        // while folder B is still loading.
        QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
        const QString fileB = kit.file();
        const quint64 takenA = ConversationStore::snapshotsTaken(fileA);
        const quint64 takenB = ConversationStore::snapshotsTaken(fileB);

        quitOnce();
        QCOMPARE(ConversationStore::snapshotsTaken(fileA), takenA);
        QCOMPARE(ConversationStore::snapshotsTaken(fileB), takenB);
        QCOMPARE(interrupted(fileA), QStringList());
        // Writing here would have created a file for a folder whose content was never read.
        QVERIFY(!QFileInfo::exists(fileB));
        gate.release();
    }
};

int main(int argc, char **argv)
{
    return SessionTestKit::run<TestSessionQuit>(argc, argv);
}

#include "tst_sessionquit.moc"
