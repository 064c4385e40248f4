/*
 * Checks how the shared IdeContextStore turns its open files and a snapshot of diagnostics into
 * the linter_errors text. Each data row gives the open files, the diagnostics and the rows
 * expected between the opening and closing tags. The test loads them into the store and compares
 * the whole string, so wording and order count as well as content. Because the store is a
 * singleton, its state outlives a row, and init() empties it before each one.
 */
#include "agent/IdeContextStore.h"

#include <QTest>

// The data table keeps column values by meta-type, which is how a whole list of diagnostics can
// travel through addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<IdeDiagnostic>)

namespace {

// The parameter order differs from the aggregate's: relativePath is the second field of
// IdeDiagnostic but comes last here, so most rows can leave it empty.
IdeDiagnostic diag(const QString &path, int severity, const QString &message, int line = 1,
                   int column = 1, const QString &relativePath = QString())
{
    return IdeDiagnostic{path, relativePath, message, severity, line, column};
}

// Files named "/w/f<i>.cpp", f0 the most recently used.
QString f(int i)
{
    return QStringLiteral("/w/f%1.cpp").arg(i);
}

QStringList files(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(f(i));
    return out;
}

} // namespace

class TstLintsXml : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, not just once per test function. Without it, files opened by one
    // row would still count as open in the next.
    void init()
    {
        IdeContextStore *store = IdeContextStore::instance();
        // The largest row opens 13 files, so 1000 is far more than the store can hold here.
        for (const IdeOpenFile &file : store->openFiles(1000))
            store->fileClosed(file.path);
        store->setCurrentFile(QString(), 1);
        store->setDiagnosticsSnapshot({});
        store->setWorkspaceRoot(QStringLiteral("/w"));
    }

    void severityLabel_data()
    {
        QTest::addColumn<int>("severity");
        QTest::addColumn<QString>("label");
        QTest::newRow("1") << 1 << "Error";
        QTest::newRow("2") << 2 << "Warning";
        QTest::newRow("3") << 3 << "Info";
        QTest::newRow("4") << 4 << "Hint";
        QTest::newRow("0") << 0 << "Note";
        QTest::newRow("5") << 5 << "Note";
        QTest::newRow("-1") << -1 << "Note";
    }

    void severityLabel()
    {
        QFETCH(int, severity);
        QFETCH(QString, label);
        QCOMPARE(IdeContextStore::severityLabel(severity), label);
    }

    void lints_data()
    {
        QTest::addColumn<QStringList>("open"); // most recent first
        QTest::addColumn<QList<IdeDiagnostic>>("diagnostics");
        QTest::addColumn<QStringList>("rows"); // empty: no section

        QTest::newRow("nothing open") << QStringList{} << QList<IdeDiagnostic>{diag(f(0), 1, "e")}
                                      << QStringList{};
        QTest::newRow("no diagnostics") << files(2) << QList<IdeDiagnostic>{} << QStringList{};
        // Thirteen files are open, f0 to f12, so f12 is the thirteenth most recent and its error
        // is dropped, while f11, the twelfth, is kept.
        QTest::newRow("only the 12 most recent files")
            << files(13) << QList<IdeDiagnostic>{diag(f(12), 1, "old"), diag(f(11), 1, "kept")}
            << QStringList{"f11.cpp:1:1: Error: kept"};
        QTest::newRow("file not open") << files(1)
                                       << QList<IdeDiagnostic>{diag("/w/other.cpp", 1, "x")}
                                       << QStringList{};

        // Ten errors for f0 and two warnings for f1. Errors e7 to e10 are cut while both less
        // severe warnings stay, which shows that the limit of six counts per file.
        QList<IdeDiagnostic> tenAndTwo;
        for (int i = 1; i <= 10; ++i)
            tenAndTwo.append(diag(f(0), 1, QStringLiteral("e%1").arg(i), i));
        tenAndTwo.append(diag(f(1), 2, "w1", 1));
        tenAndTwo.append(diag(f(1), 2, "w2", 2));
        QTest::newRow("six per file")
            << files(2) << tenAndTwo
            << QStringList{"f0.cpp:1:1: Error: e1", "f0.cpp:2:1: Error: e2", "f0.cpp:3:1: Error: e3",
                           "f0.cpp:4:1: Error: e4", "f0.cpp:5:1: Error: e5", "f0.cpp:6:1: Error: e6",
                           "f1.cpp:1:1: Warning: w1", "f1.cpp:2:1: Warning: w2"};

        // Both errors come before the warning even though f1 is the older file. Between the two
        // errors f0 wins by recency, although err1 comes first in the input.
        QTest::newRow("severity before recency")
            << files(2)
            << QList<IdeDiagnostic>{diag(f(0), 2, "warn"), diag(f(1), 1, "err1"), diag(f(0), 1, "err0")}
            << QStringList{"f0.cpp:1:1: Error: err0", "f1.cpp:1:1: Error: err1",
                           "f0.cpp:1:1: Warning: warn"};
        // Severities outside 1 to 4 are labelled Note and follow Hint. Among themselves they are
        // expected as 5, 0, -2, which is not their input order of 0, 5, -2.
        QTest::newRow("unknown severities last")
            << files(1)
            << QList<IdeDiagnostic>{diag(f(0), 0, "zero"), diag(f(0), 5, "five"),
                                    diag(f(0), 4, "hint"), diag(f(0), -2, "minus"),
                                    diag(f(0), 3, "info")}
            << QStringList{"f0.cpp:1:1: Info: info", "f0.cpp:1:1: Hint: hint",
                           "f0.cpp:1:1: Note: five", "f0.cpp:1:1: Note: zero",
                           "f0.cpp:1:1: Note: minus"};
        // The dots count towards the limit: 157 characters plus three dots make 160, the longest
        // message that the next row expects to pass uncut.
        QTest::newRow("long message cut")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, QString(200, QLatin1Char('m')))}
            << QStringList{"f0.cpp:1:1: Error: " + QString(157, QLatin1Char('m')) + "..."};
        QTest::newRow("160 characters kept")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, QString(160, QLatin1Char('m')))}
            << QStringList{"f0.cpp:1:1: Error: " + QString(160, QLatin1Char('m'))};
        QTest::newRow("blank message dropped")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, " \n\t "), diag(f(0), 2, "w")}
            << QStringList{"f0.cpp:1:1: Warning: w"};
        QTest::newRow("only blank messages") << files(1)
                                             << QList<IdeDiagnostic>{diag(f(0), 1, "  ")}
                                             << QStringList{};
        // Whitespace at the ends goes, and each inner run, line breaks and tabs included, becomes
        // a single space, so a diagnostic always takes one row.
        QTest::newRow("one line")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, "  expected ';'\n  after\r\n\texpr  ")}
            << QStringList{"f0.cpp:1:1: Error: expected ';' after expr"};
        QTest::newRow("line and column 0")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, "x", 0, 0), diag(f(0), 1, "y", 12, 7)}
            << QStringList{"f0.cpp:1:1: Error: x", "f0.cpp:12:7: Error: y"};
        QTest::newRow("given relative path shown")
            << files(1) << QList<IdeDiagnostic>{diag(f(0), 1, "x", 3, 4, "lib/f0.cpp")}
            << QStringList{"lib/f0.cpp:3:4: Error: x"};
        QTest::newRow("outside root absolute")
            << QStringList{"/elsewhere/a.cpp"}
            << QList<IdeDiagnostic>{diag("/elsewhere/a.cpp", 1, "x")}
            << QStringList{"/elsewhere/a.cpp:1:1: Error: x"};

        // Six files with five errors each stay under the limit of six per file, so only the
        // overall limit acts. The input starts with the oldest file, f5, while the output must
        // start with f0.
        QList<IdeDiagnostic> thirty;
        QStringList twentyFour;
        for (int file = 5; file >= 0; --file) {
            for (int i = 1; i <= 5; ++i)
                thirty.append(diag(f(file), 1, QStringLiteral("e%1").arg(i), i));
        }
        for (int file = 0; file < 5; ++file) {
            // Four files give 4 * 5 = 20 rows and f4 adds four more, making 24. Its fifth error
            // and the whole of f5 are left out.
            for (int i = 1; i <= (file < 4 ? 5 : 4); ++i)
                twentyFour.append(QStringLiteral("f%1.cpp:%2:1: Error: e%2").arg(file).arg(i));
        }
        QTest::newRow("24 rows in all") << files(6) << thirty << twentyFour;
    }

    void lints()
    {
        QFETCH(QStringList, open);
        QFETCH(QList<IdeDiagnostic>, diagnostics);
        QFETCH(QStringList, rows);
        IdeContextStore *store = IdeContextStore::instance();
        // The row lists the most recent file first, and the file opened last becomes the most
        // recent, so the list is opened from its end.
        for (auto it = open.crbegin(); it != open.crend(); ++it)
            store->fileOpened(*it);
        store->setDiagnosticsSnapshot(diagnostics);
        const QString expected =
            rows.isEmpty()
                ? QString()
                : (QStringList{QStringLiteral("<linter_errors>"),
                               QStringLiteral("Diagnostics for currently open editors (capped). "
                                              "Prefer fixing errors you introduced.")}
                   + rows + QStringList{QStringLiteral("</linter_errors>")})
                      .join(QLatin1Char('\n'));
        QCOMPARE(store->buildLintsXml(), expected);
    }
};

QTEST_GUILESS_MAIN(TstLintsXml)
#include "tst_lintsxml.moc"
