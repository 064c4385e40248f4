// The capability set a workspace declares.
#include "workspace/WorkspaceCapabilities.h"

#include <QTest>

using Cap = WorkspaceCapability;

// QTest::addColumn() and QFETCH need the enum as a metatype. The declaration specialises a
// template, so it has to come before the first use in the class below.
Q_DECLARE_METATYPE(WorkspaceCapability)

class TestWorkspaceCapabilities : public QObject
{
    Q_OBJECT
private slots:
    void bitValues()
    {
        // Comparing a list, not a sum, fixes the order of allKnown() as well as each bit. 1 + 2 +
        // 4 + 8 + 16 gives the 31 expected of both sets of defaults.
        QList<quint32> bits;
        for (const Cap c : WorkspaceCapabilities::allKnown())
            bits << quint32(c);
        QCOMPARE(bits, (QList<quint32>{1, 2, 4, 8, 16}));
        QCOMPARE(WorkspaceCapabilities::localDefaults().bits, 31u);
        QCOMPARE(WorkspaceCapabilities::sshDefaults().bits, 31u);
        QCOMPARE(WorkspaceCapabilities::none().bits, 0u);
    }

    void parseName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<WorkspaceCapability>("capability");
        // Blanks around a name and its letter case are ignored, and "filesystem" is a second name
        // for fs.
        QTest::newRow("padded Filesystem") << " Filesystem " << true << Cap::Fs;
        QTest::newRow("fs") << "fs" << true << Cap::Fs;
        QTest::newRow("PTY") << "PTY" << true << Cap::Pty;
        QTest::newRow("git") << "git" << true << Cap::Git;
        QTest::newRow("Lsp") << "Lsp" << true << Cap::Lsp;
        QTest::newRow("search") << "search\t" << true << Cap::Search;
        // The failing rows name Lsp because parseName() seeds its result with Lsp and expects to
        // find it unchanged.
        QTest::newRow("terminal fails") << "terminal" << false << Cap::Lsp;
        QTest::newRow("empty fails") << "" << false << Cap::Lsp;
    }

    void parseName()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(WorkspaceCapability, capability);
        Cap got = Cap::Lsp; // untouched on failure
        QCOMPARE(WorkspaceCapabilities::parseName(name, &got), ok);
        QCOMPARE(got, capability);
        // The output may be null, for a caller that just wants to know whether the name is known.
        // The answer must not depend on it.
        QCOMPARE(WorkspaceCapabilities::parseName(name, nullptr), ok);
    }

    void fromNamesKeepsUnknownNamesAsGiven()
    {
        QStringList unknown;
        const WorkspaceCapabilities set = WorkspaceCapabilities::fromNames(
            {QStringLiteral("fs"), QStringLiteral("Search"), QStringLiteral("gpu"), QString(),
             QStringLiteral(" GPU ")},
            &unknown);
        QCOMPARE(set.bits, quint32(Cap::Fs) | quint32(Cap::Search));
        // Unknown names keep input order, padding and case. "gpu" and " GPU " are therefore two
        // entries, and the null name is reported as well.
        QCOMPARE(unknown, (QStringList{QStringLiteral("gpu"), QString(), QStringLiteral(" GPU ")}));
        // A repeated name sets the same bit again, so git twice equals git once.
        QCOMPARE(WorkspaceCapabilities::fromNames({QStringLiteral("git"), QStringLiteral("git")}, nullptr).bits,
                 quint32(Cap::Git));
    }

    void namesAndJson()
    {
        const WorkspaceCapabilities all = WorkspaceCapabilities::localDefaults();
        QCOMPARE(all.names(), (QStringList{"fs", "pty", "git", "lsp", "search"}));
        QVERIFY(WorkspaceCapabilities::none().names().isEmpty());
        QCOMPARE(all.without(Cap::Git).names(), (QStringList{"fs", "pty", "lsp", "search"}));

        const QJsonObject on = all.toJson();
        const QJsonObject off = WorkspaceCapabilities::none().toJson();
        // An absent capability is written as false, not left out, so the full set and the empty
        // one both have five keys.
        QCOMPARE(on.size(), 5);
        QCOMPARE(off.size(), 5);
        for (const char *key : {"fs", "pty", "git", "lsp", "search"}) {
            QCOMPARE(on.value(QLatin1String(key)), QJsonValue(true));
            // A missing key would give an undefined value, which differs from false, so this line
            // also proves that the key exists.
            QCOMPARE(off.value(QLatin1String(key)), QJsonValue(false));
        }
        const QJsonObject some = WorkspaceCapabilities::none().with(Cap::Pty).toJson();
        QCOMPARE(some.value("pty"), QJsonValue(true));
        QCOMPARE(some.value("fs"), QJsonValue(false));
    }

    void hasByName()
    {
        const WorkspaceCapabilities all = WorkspaceCapabilities::localDefaults();
        QVERIFY(!all.has(QStringLiteral("gpu")));
        QVERIFY(all.has(QStringLiteral("filesystem")));
        QVERIFY(!all.without(Cap::Fs).has(QStringLiteral("fs")));
        // 3 has the bits 1 and 2 set, so it is no single capability and has no name.
        QVERIFY(WorkspaceCapabilities::name(WorkspaceCapability(3)).isNull());
    }
};

QTEST_MAIN(TestWorkspaceCapabilities)
#include "tst_workspace_capabilities.moc"
