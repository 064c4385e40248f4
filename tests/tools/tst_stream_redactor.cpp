// A stream of output redacted piece by piece must leave exactly what the whole text gives,
// wherever the pieces are cut.
#include "settings/PrefRuntime.h"
#include "tools/ToolSecrets.h"

#include <QTest>

namespace {

// The text cut into a first piece of `first` characters, then pieces of `size`.
QString streamed(const QString &text, qsizetype first, qsizetype size)
{
    StreamRedactor redactor;
    QString out = redactor.take(text.left(first));
    for (qsizetype at = first; at < text.size(); at += size)
        out += redactor.take(text.mid(at, size));
    return out + redactor.finish();
}

const QChar kLongS(0x017F);  // folds to "s"
const QChar kKelvin(0x212A); // folds to "k"

QString repeated(const char *unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += QLatin1String(unit);
    return out;
}

} // namespace

class TstStreamRedactor : public QObject
{
    Q_OBJECT
private slots:
    // Seeds short enough to cut at every offset with every small piece size.
    void everyCutOfShortSeeds_data()
    {
        QTest::addColumn<QString>("text");
        const QString tail = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
        QTest::newRow("provider key") << "key sk-" + tail + " end\n";
        QTest::newRow("long s key alone") << QString(kLongS) + "k-" + tail;
        QTest::newRow("long s key in a line") << "got " + QString(kLongS) + "k-" + tail + "\n";
        QTest::newRow("kelvin in a key") << "sk-abc" + QString(kKelvin) + "defghijklmnopqrstuvwxyz\n";
        QTest::newRow("kelvin key after a long s") << QString(kLongS) + QString(kKelvin) + "-" + tail + " x\n";
        QTest::newRow("long s label") << QString(kLongS) + "ecret=hunter2hunter2 ok\n";
        QTest::newRow("long s password") << "pa" + QString(kLongS) + QString(kLongS) + "word: \"p4ss w0rd\"\n";
        QTest::newRow("kelvin token label") << "to" + QString(kKelvin) + "en=zzzzzzzzz\n";
        QTest::newRow("kelvin api key") << "API_" + QString(kKelvin) + "EY=0123abcd\n";
        QTest::newRow("long s bearer") << "Authorization: bearer " + QString(kLongS) + "omething.long.value\n";
        QTest::newRow("github token") << "ghp_" + repeated("aB3", 12) + " done\n";
        QTest::newRow("url password") << "postgres://app:Pw9xQz71@db:5432/x\n";
        QTest::newRow("url without password") << "see https://host/a@b and more\n";
        QTest::newRow("curl user") << "curl -s -u admin:Hx7pQ2ww https://h/\n";
        QTest::newRow("token word") << "token abcd1234efgh5678ijkl\n";
        QTest::newRow("token word without digit") << "token abcdefghijklmnopqrstu\n";
        QTest::newRow("private key")
            << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
        QTest::newRow("private key, kelvin END line")
            << "-----BEGIN RSA PRIVATE KEY-----\nMIIabc\n-----END RSA PRIVATE " + QString(kKelvin) + "EY-----\nafter\n";
        QTest::newRow("private key without END") << "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n";
        QTest::newRow("words that start nothing") << "assets passed: 3, tasks queued\n";
        QTest::newRow("no final newline") << "password=abc";
        QTest::newRow("two secrets") << "token=aaaa\u3000bbbb password=cccc\n";
        QTest::newRow("key line inside a value")
            << "password=-----BEGIN RSA PRIVATE KEY-----\nMIIabc token=x9\n-----END RSA PRIVATE KEY-----\n";
        QTest::newRow("other scripts around secrets")
            << "\u0633\u0627 password=\u00e9t\u00e9x9 \u2500sk-" + tail + "\u00fc t\u00f6ken=1 \u2713token=z\n";
        QTest::newRow("github_pat after a letter") << "xgithub_pat_" + tail + " gi github_pat_" + tail + "\n";
    }

    void everyCutOfShortSeeds()
    {
        QFETCH(QString, text);
        const QString whole = PrefRuntime::redactSecrets(text);
        QList<qsizetype> sizes{1, 2, 3, 4, 5, 6, 7, 8, 13, 64};
        for (const qsizetype size : sizes) {
            for (qsizetype first = 0; first <= qMin(text.size(), size); ++first) {
                const QString out = streamed(text, first, size);
                QVERIFY2(out == whole, qPrintable(QStringLiteral("pieces of %1 after %2:\n%3\nwhole:\n%4")
                                                      .arg(size).arg(first).arg(out, whole)));
            }
        }
    }

    // Secrets longer than what a stream holds back: the stream masks as far as the whole
    // text does, no further, and keeps what follows (a final newline too).
    void pastTheHoldLimit_data()
    {
        QTest::addColumn<QString>("text");
        const int n = int(kStreamRedactionContextChars) + 900;
        QTest::newRow("assignment") << "token=" + QString(n, QLatin1Char('q')) + " next\n";
        QTest::newRow("assignment ended by a quote") << "password='" + QString(n, QLatin1Char('q')) + "' next\n";
        QTest::newRow("value holding a wide space")
            << "secret=" + QString(n, QLatin1Char('q')) + "\u3000still the value\nnext\n";
        QTest::newRow("provider key then punctuation")
            << "sk-" + QString(n, QLatin1Char('a')) + ".rest of line\n";
        QTest::newRow("long s provider key")
            << QString(kLongS) + "k-" + QString(n, kKelvin) + "=rest\n";
        QTest::newRow("github token then punctuation") << "ghp_" + QString(n, QLatin1Char('b')) + "_x y\n";
        QTest::newRow("token word") << "token 1" + QString(n, QLatin1Char('c')) + "!next\n";
        QString body;
        for (int i = 0; i < 160; ++i)
            body += QString(59, QLatin1Char('K')) + QLatin1Char('\n');
        QTest::newRow("private key") << "-----BEGIN RSA PRIVATE KEY-----\n" + body
                                            + "-----END RSA PRIVATE KEY-----\nnext\n";
        QTest::newRow("private key without END") << "-----BEGIN RSA PRIVATE KEY-----\n" + body;
        QTest::newRow("private key with a stray END")
            << "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END-----\n" + body
                   + "-----END RSA PRIVATE KEY-----\nnext\n";
        QTest::newRow("private key without END, no newline")
            << "-----BEGIN RSA PRIVATE KEY-----\n" + body + "tail";
        QTest::newRow("secret after a long secret")
            << "token=" + QString(n, QLatin1Char('q')) + " then password=abc\n";
        QTest::newRow("URL password as long as one may be")
            << "see https://deploy:" + QString(6144, QLatin1Char('p')) + "@git.example/repo\n";
        // Blanks that are not white space to the pattern: a value of them this long is masked.
        QTest::newRow("key body of wide spaces")
            << "-----BEGIN RSA PRIVATE KEY-----" + QString(n, QChar(0x3000)) + "x";
        QTest::newRow("key body of wide spaces alone")
            << "-----BEGIN RSA PRIVATE KEY-----" + QString(n, QChar(0x3000));
        QTest::newRow("value of wide spaces") << "token=" + QString(n, QChar(0x3000)) + " next\n";
        QTest::newRow("key body, then line breaks where the hold ends")
            << "-----BEGIN RSA PRIVATE KEY-----\n" + QString(int(kStreamRedactionContextChars) - 60, QLatin1Char('K'))
                   + QString(300, QLatin1Char('\n')) + "rest";
    }

    void pastTheHoldLimit()
    {
        QFETCH(QString, text);
        const QString whole = PrefRuntime::redactSecrets(text);
        QVERIFY(whole != text);
        for (const qsizetype size : {qsizetype(97), qsizetype(700), qsizetype(4096),
                                     kStreamRedactionContextChars, kStreamRedactionContextChars + 1,
                                     text.size()}) {
            for (const qsizetype first : {qsizetype(0), qsizetype(5), size / 2 + 1}) {
                const QString out = streamed(text, first, size);
                QVERIFY2(out == whole, qPrintable(QStringLiteral("pieces of %1 after %2:\n%3\nwhole:\n%4")
                                                      .arg(size).arg(first)
                                                      .arg(out.left(200) + " ... " + out.right(200),
                                                           whole.left(200) + " ... " + whole.right(200))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstStreamRedactor)
#include "tst_stream_redactor.moc"
