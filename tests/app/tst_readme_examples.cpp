#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Runs the shell examples of the README and of the documents it links, as a user would type
// them, so the text cannot drift from the program. Each fenced shell block is marked on the
// line before it: `<!-- run -->`, or `<!-- skip: why -->` for what needs a display, a
// network or a system install.

namespace {

const QStringList kDocuments{QStringLiteral("README.md"), QStringLiteral("docs/local-api.md")};

struct Example
{
    QString where; // file:line
    QString marker; // "run", "skip: ..." or empty when unmarked
    QString script;
};

QList<Example> examplesOf(const QString &document)
{
    QList<Example> found;
    QFile file(qEnvironmentVariable("VORLIX_SOURCE_DIR") + u'/' + document);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    static const QRegularExpression marker(QStringLiteral("^<!--\\s*(run|skip:.*?)\\s*-->\\s*$"));
    static const QRegularExpression shellFence(QStringLiteral("^```(sh|bash|shell)\\b"));
    // Commands the prose names inline that answer once and change nothing (help and version) run too, so a
    // sentence such as "`vorlix --version` prints the version" stays true.
    static const QRegularExpression inlineCommand(
        QStringLiteral("`(vorlix(?: [^`]*)? --(?:help|version))`"));
    bool inFence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("```")))
            inFence = !inFence;
        if (inFence)
            continue;
        for (auto it = inlineCommand.globalMatch(lines.at(i)); it.hasNext();) {
            const QString command = it.next().captured(1);
            found << Example{QStringLiteral("%1:%2 inline `%3`").arg(document).arg(i + 1).arg(command),
                             QStringLiteral("run"), command + QStringLiteral(" >/dev/null\n")};
        }
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!shellFence.match(lines.at(i)).hasMatch())
            continue;
        Example example;
        example.where = QStringLiteral("%1:%2").arg(document).arg(i + 1);
        if (i > 0) {
            const QRegularExpressionMatch m = marker.match(lines.at(i - 1).trimmed());
            if (m.hasMatch())
                example.marker = m.captured(1);
        }
        QStringList body;
        for (++i; i < lines.size() && !lines.at(i).startsWith(QLatin1String("```")); ++i)
            body << lines.at(i);
        example.script = body.join(u'\n') + u'\n';
        found << example;
    }
    return found;
}

// A user and network namespace of the example's own: its servers bind the default port
// without meeting another test's, and whatever it leaves running ends with it.
QStringList isolated(const QString &script)
{
    // /proc mounted for the new process tree, so that a program reading its own threads there
    // (as the leak checker does at exit) finds them.
    return {QStringLiteral("-rn"), QStringLiteral("--pid"), QStringLiteral("--fork"),
            QStringLiteral("--mount-proc"), QStringLiteral("bash"), QStringLiteral("-c"),
            QStringLiteral("ip link set lo up && exec bash -e -o pipefail \"$0\""), script};
}

bool namespacesWork()
{
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("unshare"), {"-rn", "--pid", "--fork", "--mount-proc", "ip", "link", "set", "lo", "up"});
    return r.started && r.exitCode == 0;
}

} // namespace

class TestReadmeExamples : public QObject
{
    Q_OBJECT
private slots:
    // Run by hand, outside ctest, the test would find no README and say nothing of why.
    void initTestCase()
    {
        const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
        if (source.isEmpty() || !QFileInfo::exists(source + QStringLiteral("/README.md")))
            QFAIL("this test reads the README of the checkout named by VORLIX_SOURCE_DIR, which ctest "
                  "sets: run it as `ctest --test-dir build -R tst_readme_examples`, or set "
                  "VORLIX_SOURCE_DIR to the checkout (the examples need unshare and ip as well)");
    }

    void documentsHaveExamples()
    {
        for (const QString &document : kDocuments) {
            const QList<Example> examples = examplesOf(document);
            QVERIFY2(std::any_of(examples.cbegin(), examples.cend(),
                                 [](const Example &e) { return e.marker == QLatin1String("run"); }),
                     qPrintable(document));
        }
    }

    void example_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("script");
        for (const QString &document : kDocuments) {
            for (const Example &example : examplesOf(document))
                QTest::newRow(qPrintable(example.where)) << example.marker << example.script;
        }
    }

    void example()
    {
        QFETCH(QString, marker);
        QFETCH(QString, script);
        // An unmarked example would silently go untested.
        QVERIFY2(!marker.isEmpty(), "mark the block with <!-- run --> or <!-- skip: why -->");
        if (marker.startsWith(QLatin1String("skip:")))
            QSKIP(qPrintable(marker.mid(5).trimmed()));
        if (!namespacesWork())
            QSKIP("this machine cannot make a user and network namespace for the example");

        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment env = TestSupport::privateEnvironment(root.path());
        // As a user's shell has it: the XDG folders at their defaults below the private home,
        // no display, and this build's vorlix first on the path.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VORLIX_EXE)).absolutePath()
                                               + u':' + env.value(QStringLiteral("PATH")));
        const QString work = root.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const QString scriptFile = root.filePath(QStringLiteral("example.sh"));
        QVERIFY(!TestSupport::writeFile(scriptFile, script.toUtf8()).isEmpty());

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work);
        process.start(QStringLiteral("unshare"), isolated(scriptFile));
        QVERIFY(process.waitForStarted(10000));
        const bool finished = process.waitForFinished(240000);
        if (!finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        const QByteArray shown = "--- stdout\n" + out + "--- stderr\n" + err;
        QVERIFY2(finished, shown.constData());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 shown.constData());
        // curl succeeds on any answer; a refusal shows in the body.
        QVERIFY2(!out.contains("\"ok\":false") && !out.contains("\"error\":{\"code\""),
                 shown.constData());
    }
};

QTEST_GUILESS_MAIN(TestReadmeExamples)
#include "tst_readme_examples.moc"
