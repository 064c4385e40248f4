/*
 * Checks the text helpers of StrReplaceEngine: decoding raw file bytes as UTF-8, dropping a
 * leading BOM, and removing line-number prefixes that were copied along with code. Most tests are
 * tables of input and expected output. The invalid-byte cases are also run through a real Python
 * interpreter, so the expected offsets rest on a second decoder and not just on the table.
 */
#include "tools/edit/StrReplaceEngine.h"

#include "support/TestSupport.h"

#include <QTest>

namespace {

// The UTF-32 LE row expects this text too, since its BOM FF FE 00 00 starts with the UTF-16 LE
// one.
const QString kUtf16 =
    QStringLiteral("File is not UTF-8 (UTF-16 BOM detected). Re-save as UTF-8 and retry.");

// The offset counts bytes from the start of the input, BOM included: in EF BB BF 61 C3 the bad
// byte is at 4, not 1.
QString invalidAt(int offset)
{
    return QStringLiteral(
               "File is not valid UTF-8 (invalid byte sequence at offset %1). Re-save as UTF-8 "
               "and retry.")
        .arg(offset);
}

// Python's strict decoder on the same bytes, after the same BOM step: "ok",
// or the byte offset where it gives up.
QString pythonVerdict(const QByteArray &bytes)
{
    // The bytes travel as hex because a command-line argument cannot carry NUL. Python counts from
    // the slice after the BOM, so the script adds skip back.
    const QString script = QStringLiteral(
        "import sys\n"
        "b = bytes.fromhex(sys.argv[1])\n"
        "skip = 3 if b.startswith(b'\\xef\\xbb\\xbf') else 0\n"
        "try:\n"
        "    b[skip:].decode('utf-8')\n"
        "    print('ok')\n"
        "except UnicodeDecodeError as e:\n"
        "    print(e.start + skip)\n");
    const TestSupport::ProcessResult r = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), script, QString::fromLatin1(bytes.toHex())});
    // This text equals neither "ok" nor a number, so a missing or failing interpreter fails the
    // comparison and shows why.
    if (!r.started || r.timedOut || r.exitCode != 0)
        return QStringLiteral("python failed: ") + QString::fromUtf8(r.err);
    return QString::fromUtf8(r.out).trimmed();
}

} // namespace

class TestWorkspaceText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each _data slot with its test by name and runs the test once per row, so the
    // two must be renamed together.
    void decode_data();
    void decode();
    void invalidUtf8MatchesPython_data();
    void invalidUtf8MatchesPython();
    void errorUntouchedOnSuccess();
    void stripUtf8Bom_data();
    void stripUtf8Bom();
    void stripPrefixes_data();
    void stripPrefixes();
};

void TestWorkspaceText::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("nonUtf8Bom");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    // The explicit length keeps the embedded NUL bytes; without it the array would end at the
    // first one.
    QTest::newRow("utf-16 le") << QByteArray("\xFF\xFE\x41\x00", 4) << true << QString() << kUtf16;
    QTest::newRow("utf-16 be") << QByteArray("\xFE\xFF\x00\x41", 4) << true << QString() << kUtf16;
    QTest::newRow("utf-32 le") << QByteArray("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8) << true
                               << QString() << kUtf16;
    QTest::newRow("one byte") << QByteArray("\xFF") << false << QString() << invalidAt(0);
    // Empty text with no error is a valid result, so callers must look at the error and not at the
    // text to detect failure.
    QTest::newRow("bom alone") << QByteArray("\xEF\xBB\xBF") << false << QString() << QString();
    QTest::newRow("two boms") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\x41") << false << "A"
                              << QString();
    // Two leading BOMs are dropped and a third stays as U+FEFF, so these ten bytes decode to two
    // characters.
    QTest::newRow("three boms keep the third") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF\x41")
                                               << false << QStringLiteral("\uFEFFA") << QString();
    QTest::newRow("plain") << QByteArray("a\r\nb") << false << "a\r\nb" << QString();
    QTest::newRow("multi-byte") << QByteArray("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80")
                                << false << QString::fromUtf8("grüß € \U0001F600") << QString();
    // E9 opens a three-byte sequence that the newline breaks; the reported offset is that of E9,
    // not of the newline at 4.
    QTest::newRow("latin-1 refused") << QByteArray("caf\xE9\n") << false << QString()
                                     << invalidAt(3);
    QTest::newRow("empty") << QByteArray() << false << QString() << QString();
}

void TestWorkspaceText::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, nonUtf8Bom);
    QFETCH(QString, text);
    QFETCH(QString, error);

    QCOMPARE(StrReplaceEngine::hasNonUtf8Bom(bytes), nonUtf8Bom);
    QString message;
    QCOMPARE(StrReplaceEngine::decodeUtf8WorkspaceBytes(bytes, &message), text);
    QCOMPARE(message, error);
    // The error pointer is optional.
    QCOMPARE(StrReplaceEngine::decodeUtf8WorkspaceBytes(bytes), text);
}

void TestWorkspaceText::invalidUtf8MatchesPython_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset"); // -1: valid

    // The literal is split because \x takes every hex digit that follows and would swallow "cd".
    QTest::newRow("lone continuation") << QByteArray("ab\x80" "cd") << 2;
    // An incomplete sequence is reported where it starts, at 2, not where the input ends, at 4.
    QTest::newRow("truncated at the end") << QByteArray("ab\xE2\x82") << 2;
    QTest::newRow("truncated before ascii") << QByteArray("\xE2\x82x") << 0;
    QTest::newRow("overlong nul") << QByteArray("x\xC0\x80") << 1;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << 0;
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << 0;
    // These bytes would encode U+110000, one past the limit; the valid row below ends with
    // U+10FFFF itself.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
    QTest::newRow("ff") << QByteArray("ok\xFF") << 2;
    QTest::newRow("invalid after a bom") << QByteArray("\xEF\xBB\xBF" "a\xC3") << 4;
    QTest::newRow("valid multi-byte") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")
                                      << -1;
    QTest::newRow("valid after a bom") << QByteArray("\xEF\xBB\xBF\xD7\xA9") << -1;
}

void TestWorkspaceText::invalidUtf8MatchesPython()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);

    QString error;
    const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(bytes, &error);
    if (offset < 0) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!text.isEmpty());
        // Catches a decoder that silently substitutes U+FFFD for bad bytes.
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
    } else {
        QCOMPARE(error, invalidAt(offset));
        QVERIFY(text.isEmpty());
    }
    QCOMPARE(pythonVerdict(bytes), offset < 0 ? QStringLiteral("ok") : QString::number(offset));
}

void TestWorkspaceText::errorUntouchedOnSuccess()
{
    // A non-empty start value shows whether success clears the string, which the empty one in
    // decode() cannot.
    QString error = QStringLiteral("keep");
    QCOMPARE(StrReplaceEngine::decodeUtf8WorkspaceBytes("abc", &error), QStringLiteral("abc"));
    QCOMPARE(error, QStringLiteral("keep"));
}

void TestWorkspaceText::stripUtf8Bom_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");

    QTest::newRow("one") << "\uFEFFa" << "a";
    // Only one BOM goes here, whereas decoding bytes drops up to two.
    QTest::newRow("only the first of two") << "\uFEFF\uFEFFa" << "\uFEFFa";
    QTest::newRow("none") << "a\uFEFF" << "a\uFEFF";
    QTest::newRow("empty") << "" << "";
}

void TestWorkspaceText::stripUtf8Bom()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(StrReplaceEngine::stripUtf8Bom(text), stripped);
}

void TestWorkspaceText::stripPrefixes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");

    QTest::newRow("pipe style") << "    12|int a;\n    13|int b;" << "int a;\nint b;";
    // Blank lines need no prefix and do not stop the others from being stripped.
    QTest::newRow("L style with a blank line") << "L3:x\n\nL4:y" << "x\n\ny";
    QTest::newRow("tab before the number") << "\t7|x" << "x";
    QTest::newRow("both styles on one line") << "     3|L3:x" << "x";
    QTest::newRow("number bar number") << "3|4" << "4";
    // Stripping is all or nothing: one non-blank line without a prefix leaves the whole text as it
    // was.
    QTest::newRow("one unprefixed line keeps all") << "    12|int a;\n    13|int b;\nint c;"
                                                   << "    12|int a;\n    13|int b;\nint c;";
    QTest::newRow("blank lines only") << " \n\t\n" << " \n\t\n";
    QTest::newRow("empty") << "" << "";
    // Line endings become LF only when prefixes are removed; the next row keeps its CRLF.
    QTest::newRow("crlf comes back lf") << "L1:a\r\nL2:b\r\n" << "a\nb\n";
    QTest::newRow("crlf kept when unchanged") << "a\r\nb" << "a\r\nb";
    QTest::newRow("L style needs column 0") << " L1:a" << " L1:a";
    QTest::newRow("non-ascii digits are no number") << QString::fromUtf8("١٢|x") << QString::fromUtf8("١٢|x");
    QTest::newRow("ordinary code") << "a | b\nx = 1" << "a | b\nx = 1";
}

void TestWorkspaceText::stripPrefixes()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QCOMPARE(StrReplaceEngine::stripCopiedLineNumberPrefixes(text), stripped);
}

QTEST_GUILESS_MAIN(TestWorkspaceText)
#include "tst_workspace_text.moc"
