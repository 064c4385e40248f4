// Shell output kept within the model's budget: where the cuts fall, what the marker counts,
// surrogate pairs across a cut and the hint.
#include "agent/tools/ShellOutputCompaction.h"

#include <QJsonObject>
#include <QtTest>

namespace {

// Builds the marker text expected between head and tail. Its length matters as well as its
// wording: in the "both cut" row, the marker inside stdout is charged against what stderr may
// keep.
QString marker(qsizetype dropped)
{
    return QStringLiteral("\n... [%1 chars omitted; full log at output_file_path \u2014 Read/Grep "
                          "that plain-text file with offset/limit] ...\n")
        .arg(dropped);
}

// Distinct characters, so a wrong cut shows in the comparison.
QString text(qsizetype length, char16_t base)
{
    // The buffer starts unfilled because the loop writes each position. Letters repeat after 26
    // places, so a cut that is one unit off still changes the text.
    QString s(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        s[i] = QChar(char16_t(base + i % 26));
    return s;
}

// One character but two UTF-16 units; the lengths and dropped counts in the rows are in units.
const QString kEmoji = QStringLiteral("\U0001F600");

} // namespace

class TestShellOutputCompaction : public QObject
{
    Q_OBJECT

private slots:
    void cuts_data();
    void cuts();
    void hintOnlyWithAPath();
    void nullAndNonStrings();
};

void TestShellOutputCompaction::cuts_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QString>("expectedErr");

    {
        // 20000 + 4576 = 24576 units, the largest total that passes unchanged and unflagged.
        const QString out = text(20000, u'a');
        const QString err = text(4576, u'A');
        QTest::newRow("exactly the budget") << out << err << false << out << err;
    }
    {
        // One unit above 24576: two thirds stay as head (16384), one third as tail (8192), and the
        // marker counts the single unit between them.
        const QString out = text(24577, u'a');
        QTest::newRow("one unit over, no stderr")
            << out << QString() << true << out.left(16384) + marker(1) + out.right(8192)
            << QString();
    }
    {
        // Stdout fits whole, which leaves 24576 - 10000 = 14576 for stderr: head 14576 * 2 / 3 =
        // 9717, tail 4859, dropped 5424.
        const QString out = text(10000, u'a');
        const QString err = text(20000, u'A');
        QTest::newRow("stderr takes the rest")
            << out << err << true << out << err.left(9717) + marker(5424) + err.right(4859);
    }
    {
        // Stdout is held to 18432 units, three quarters of the budget, although stderr needs just
        // 10: head 12288, tail 6144, dropped 11568.
        const QString out = text(30000, u'a');
        const QString err = text(10, u'A');
        QTest::newRow("long stdout, short stderr")
            << out << err << true << out.left(12288) + marker(30000 - 18432) + out.right(6144)
            << err;
    }
    {
        const QString out = text(20000, u'a');
        const QString err = text(20000, u'A');
        const QString shortOut = out.left(12288) + marker(20000 - 18432) + out.right(6144);
        // The marker with "1568" in it is 111 units long, so shortOut takes 18543 and stderr gets
        // 6033, split into 4022 and 2011 with 13967 dropped. Computing the sizes keeps the row
        // right if the marker's wording changes.
        const qsizetype budget = 24576 - shortOut.size();
        const qsizetype head = budget * 2 / 3;
        QTest::newRow("both cut") << out << err << true << shortOut
                                  << err.left(head) + marker(20000 - budget)
                + err.right(budget - head);
    }
    {
        // The head would end on the high half of an emoji: the emoji goes whole.
        const QString out = text(16383, u'a') + kEmoji + text(24577 - 16385, u'b');
        // A 16384 unit head would split the pair at positions 16383 and 16384, so the head stops
        // one unit early and the marker counts 2, not 1.
        QTest::newRow("emoji across the head cut")
            << out << QString() << true << out.left(16383) + marker(2) + out.right(8192)
            << QString();
    }
    {
        // The tail would start on the low half of an emoji.
        const QString tail = text(8191, u'c');
        // 16384 + 2 + 8191 = 24577 units. A tail of 8192 would begin with the low half, so it
        // shrinks to 8191 and both halves count as dropped.
        const QString out = text(24577 - 8191 - 2, u'a') + kEmoji + tail;
        QTest::newRow("emoji across the tail cut")
            << out << QString() << true << out.left(16384) + marker(2) + tail << QString();
    }
    {
        const QString out = text(10000, u'a');
        // The same rule on stderr's share: the head gives up one unit, 9717 to 9716, and the count
        // rises from 5424 to 5425.
        const QString err = text(9716, u'A') + kEmoji + text(20000 - 9718, u'B');
        QTest::newRow("emoji across the stderr cut")
            << out << err << true << out << err.left(9716) + marker(5425) + err.right(4859);
    }
}

void TestShellOutputCompaction::cuts()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, truncated);
    QFETCH(QString, expectedOut);
    QFETCH(QString, expectedErr);

    // The path is filled in for each row, so the hint's presence depends on truncation alone.
    QJsonObject data {{"stdout", out}, {"stderr", err}, {"output_file_path", "/t/x.txt"}};
    compactShellOutputForModel(&data);
    QCOMPARE(data.value("stdout").toString(), expectedOut);
    QCOMPARE(data.value("stderr").toString(), expectedErr);
    // Checks that the key is absent, not merely false, when nothing was cut.
    QCOMPARE(data.contains("stdout_truncated"), truncated);
    QCOMPARE(data.contains("hint"), truncated);
    if (truncated)
        QVERIFY(data.value("stdout_truncated").toBool());
}

void TestShellOutputCompaction::hintOnlyWithAPath()
{
    QJsonObject data {{"stdout", text(30000, u'a')}, {"stderr", ""}, {"output_file_path", ""}};
    compactShellOutputForModel(&data);
    QVERIFY(data.value("stdout_truncated").toBool());
    QVERIFY(!data.contains("hint"));

    QJsonObject withPath {{"stdout", text(30000, u'a')}, {"output_file_path", "/t/x.txt"}};
    compactShellOutputForModel(&withPath);
    QCOMPARE(withPath.value("hint").toString(),
             QStringLiteral("Stdout/stderr truncated for the model wire. Read/Grep "
                            "output_file_path (plain text), not a JSON blob."));
    // With no "stderr" key in the input, the value still reads as an empty string.
    QCOMPARE(withPath.value("stderr").toString(), QString());
}

void TestShellOutputCompaction::nullAndNonStrings()
{
    // A null object must be tolerated; the test passes this line by returning from the call.
    compactShellOutputForModel(nullptr);
    // A number under "stderr" reads as empty, so the whole budget is stdout's.
    QJsonObject data {{"stdout", text(24576, u'a')}, {"stderr", 99999}};
    const QJsonObject before = data;
    compactShellOutputForModel(&data);
    QCOMPARE(data, before);
}

QTEST_GUILESS_MAIN(TestShellOutputCompaction)

#include "tst_shell_output_compaction.moc"
