/*
 * Checks how identifiers are split into search terms, how a text becomes a hashed feature vector,
 * and how LocalEmbeddings stores and ranks such vectors. The helpers rebuild an embedding step by
 * step from addFeature() and normalize(), and the tests hold embedText() against that slower
 * construction. Where the sums must agree exactly the bytes are compared, elsewhere a small
 * tolerance is enough. The settings fixture is shared by the tests: a test that needs settings
 * opens it, and cleanup() closes it again so the next row starts without any.
 */
#include "index/LocalEmbeddings.h"
#include "index/SearchTokens.h"

#include "../settings/SettingsProbe.h"
#include "settings/PrefRuntime.h"

#include <QTest>

#include <cmath>
#include <cstring>

namespace {

using Vector = LocalEmbeddings::Vector;

bool isZero(const Vector &v)
{
    for (float x : v) {
        if (x != 0.0f)
            return false;
    }
    return true;
}

// Adds the squares in double, so that rounding over the many float dimensions stays far below the
// 1e-5 tolerance its caller uses.
double length(const Vector &v)
{
    double s = 0;
    for (float x : v)
        s += double(x) * x;
    return std::sqrt(s);
}

// Compares dimension by dimension, so two vectors of equal length but different direction do not
// pass.
bool near(const Vector &a, const Vector &b)
{
    for (int i = 0; i < LocalEmbeddings::kDims; ++i) {
        if (std::abs(a[i] - b[i]) > 1e-6f)
            return false;
    }
    return true;
}

// The n-gram features of a text without identifiers, built from addFeature alone.
Vector gramsOnly(const QString &text, bool fiveGrams)
{
    const QString f = text.toCaseFolded();
    Vector v{};
    // The bound is on the last unit of a trigram: the last one starts at 7997 and covers 7997 to
    // 7999. A five-gram from the same start reaches 8001. The signed type matters for short texts,
    // where a size of 2 gives 2 < 2 and no round at all.
    for (qsizetype i = 0; i + 2 < std::min<qsizetype>(f.size(), 8000); ++i) {
        LocalEmbeddings::addFeature(v, QStringView(f).mid(i, 3), 0.15f);
        // The "w:" prefix makes a five-gram a different feature from an identifier part with the
        // same letters.
        if (fiveGrams && i + 4 < f.size())
            LocalEmbeddings::addFeature(v, QString(QStringLiteral("w:") + f.mid(i, 5)), 0.12f);
    }
    LocalEmbeddings::normalize(v);
    return v;
}

// embedText() as it is defined: the parts of every identifier, the Arabic runs, then the
// three- and five-unit features of the case-folded text, each through addFeature().
Vector definedEmbedding(const QString &text, bool fiveGrams)
{
    // The order of the steps below is part of the definition. Float sums depend on the order of
    // adding, and the result is compared byte for byte, so moving a step could change the last
    // bits.
    Vector v{};
    SearchTokens::forEachIdentifier(text, [&v](QStringView identifier) {
        for (const QString &part : SearchTokens::splitIdentifier(identifier.toString())) {
            LocalEmbeddings::addFeature(v, part, 1.0f);
            // Longer parts also add their first four letters with a lower weight, so "stream" adds
            // "stre" and shares it with other words that begin that way. "parse", with five
            // letters, adds nothing more.
            if (part.size() > 5)
                LocalEmbeddings::addFeature(v, QStringView(part).left(4), 0.35f);
        }
    });
    SearchTokens::forEachArabicRun(
        text, [&v](QStringView run) { LocalEmbeddings::addFeature(v, run, 1.2f); });
    const QString f = text.toCaseFolded();
    // The limit applies to the folded text, whose length can differ from the original, so folding
    // has to come before the positions are counted.
    for (qsizetype i = 0; i + 2 < std::min<qsizetype>(f.size(), 8000); ++i) {
        LocalEmbeddings::addFeature(v, QStringView(f).mid(i, 3), 0.15f);
        if (fiveGrams && i + 4 < f.size())
            LocalEmbeddings::addFeature(v, QString(QStringLiteral("w:") + f.mid(i, 5)), 0.12f);
    }
    LocalEmbeddings::normalize(v);
    return v;
}

// Identifiers of letters, digits and '_' drawn from a fixed seed.
QStringList drawnIdentifiers(int count)
{
    // Holds 16 units, with '_' in it twice, so about one drawn unit in eight separates parts. Both
    // cases and a few digits supply the other kinds of boundary.
    const QString alphabet = QStringLiteral("aAbBxXyYzZ0129__");
    quint32 s = 12345;
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // Starts each name with '_' or 'Q', so none begins with a digit. Between 1 and 14 units
        // follow; the first name gets 12, as 12345 % 14 is 11.
        QString id(QLatin1Char(i % 3 == 0 ? '_' : 'Q'));
        const int length = 1 + int(s % 14);
        for (int k = 0; k < length; ++k) {
            // Unsigned arithmetic wraps at 32 bits by definition, so the same names come out on
            // each platform. The upper bits pick the letter because the low bits of such a
            // generator repeat after short cycles.
            s = s * 1103515245u + 12345u;
            id += alphabet.at(int((s >> 16) % quint32(alphabet.size())));
        }
        out << id;
    }
    return out;
}

CodeChunk chunk(const QString &symbol, const QString &text)
{
    CodeChunk c;
    c.symbol = symbol;
    c.text = text;
    return c;
}

QList<int> idsOf(const QList<QPair<int, float>> &hits)
{
    QList<int> out;
    for (const auto &h : hits)
        out.append(h.first);
    return out;
}

} // namespace

class TestLocalEmbeddings : public QObject
{
    Q_OBJECT
private:
    SettingsFixture m_fx;

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    // Qt Test calls this after each data row as well, so a row that needs no settings does not
    // find those of the row before. Rows that never opened the fixture skip the close.
    void cleanup()
    {
        if (PrefRuntime::settings())
            m_fx.close();
    }

    void splitIdentifier_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QStringList>("parts");
        // The whole identifier comes first in lower case, then its parts. The capital run ends
        // before the S that starts "Stream", and the trailing "2" is left out because a part of
        // one character is not kept.
        QTest::newRow("camel, acronym, digit")
            << "parseXMLStream2" << QStringList{"parsexmlstream2", "parse", "xml", "stream"};
        QTest::newRow("snake") << "parse_json_file"
                               << QStringList{"parse_json_file", "parse", "json", "file"};
        // The only part equals the whole, so it is listed once. The same rule leaves "ab" with one
        // entry, while a single letter gives none.
        QTest::newRow("acronym at the end") << "XML" << QStringList{"xml"};
        QTest::newRow("single-character parts") << "a_b" << QStringList{"a_b"};
        QTest::newRow("two letters") << "ab" << QStringList{"ab"};
        QTest::newRow("one letter") << "a" << QStringList{};
        QTest::newRow("digit run between letters")
            << "utf8Decode" << QStringList{"utf8decode", "utf", "decode"};
        QTest::newRow("kebab and bar") << "my-big|name"
                                       << QStringList{"my-big|name", "my", "big", "name"};
    }

    void splitIdentifier()
    {
        QFETCH(QString, identifier);
        QFETCH(QStringList, parts);
        QCOMPARE(SearchTokens::splitIdentifier(identifier), parts);
    }

    // The parts of the identifiers the scan gives, made without strings, are the parts
    // splitIdentifier() gives, in its order.
    void identifierPartsAsSplit_data()
    {
        QTest::addColumn<QStringList>("identifiers");
        QTest::newRow("shapes") << QStringList{"parseXMLStream2", "parse_json_file", "XML", "a_b",
                                               "ab", "utf8Decode", "__init__", "HTTPServer2XX",
                                               "ab_AB", "aa_aa_aa", "x2y3Z", "A1B2c3",
                                               "getHTTP_responseCode42x", "_", "__x"};
        QTest::newRow("drawn") << drawnIdentifiers(3000);
    }
    void identifierPartsAsSplit()
    {
        QFETCH(QStringList, identifiers);
        // One buffer serves all identifiers, so the loop also shows that leftovers of a longer
        // name do not leak into a shorter one.
        std::vector<char16_t> lower;
        for (const QString &identifier : std::as_const(identifiers)) {
            QStringList parts;
            // The callback gets a view, which owns no text, so each part is copied before the call
            // moves on.
            SearchTokens::forEachIdentifierPart(identifier, lower, [&parts](QStringView part) {
                parts << part.toString();
            });
            QCOMPARE(parts, SearchTokens::splitIdentifier(identifier));
        }
    }

    // Bit for bit what the definition gives, whatever the text's units and length, and the
    // same again once the features it meets are known.
    void embeddingAsDefined_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("code") << "static int parseToken_7(const char *p, int n)\n{\n"
                                 "    return HTTPServer2XX::Value + n; // Done\n}\n";
        QTest::newRow("upper case") << "STRUCT LOCK_COUNT { INT A_B; }";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Caf\u00c9 \u0130stanbul \u00df "
                                                        "\U0001F600 Stra\u00dfe ABC");
        QTest::newRow("arabic") << QString::fromUtf8("\u0633\u0644\u0627\u0645 value_x");
        QTest::newRow("control units") << QString("tab\there\r\n\x01\x7f end");
        // The line has 15 units, so 700 of them make 10500 and pass the limit of 8000. Identifiers
        // go on counting beyond it, the grams do not.
        QTest::newRow("longer than the gram limit") << QString("Abc_defGhi 12;\n").repeated(700);
        QTest::newRow("non-ASCII that folds longer, past the gram limit")
            << QString::fromUtf8("Stra\u00dfe \u0130x ").repeated(900);
        QTest::newRow("short") << "ab";
        // From here the lengths step over the edges of the gram loops: three units give one
        // trigram, four give two, five give the first five-gram and six give two of them.
        QTest::newRow("three units") << "aBc";
        QTest::newRow("four units") << "aBcd";
        QTest::newRow("five units") << "aBcdE";
        QTest::newRow("six units") << "aBcdEf";
    }
    void embeddingAsDefined()
    {
        QFETCH(QString, text);
        for (bool fiveGrams : {true, false}) {
            for (int pass = 0; pass < 2; ++pass) {
                const Vector got = LocalEmbeddings::embedText(text, fiveGrams);
                const Vector want = definedEmbedding(text, fiveGrams);
                // Comparing bytes is stricter than near(): it also notices a last-bit difference
                // and a zero with the other sign.
                QVERIFY2(std::memcmp(got.data(), want.data(), sizeof got) == 0,
                         qPrintable(QString("five-grams %1, pass %2").arg(fiveGrams).arg(pass)));
            }
        }
    }

    void tinyTextsEmbedToZero_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // One letter yields no identifier part, and with fewer than three units there is no
        // trigram, so nothing is added to the vector.
        QTest::newRow("one character") << "x";
    }

    void tinyTextsEmbedToZero()
    {
        QFETCH(QString, text);
        const Vector v = LocalEmbeddings::embedText(text);
        QVERIFY(isZero(v));
        QCOMPARE(LocalEmbeddings::cosine(v, LocalEmbeddings::embedText(QStringLiteral("hello world"))), 0.0f);
        // Even against itself a zero vector scores 0. Dividing by its length would give NaN, and a
        // NaN would upset any sorting by score.
        QCOMPARE(LocalEmbeddings::cosine(v, v), 0.0f);
    }

    void otherTextsHaveUnitLength_data()
    {
        QTest::addColumn<QString>("text");
        // Too short for a trigram, so its length comes from the identifier part alone. In "a 1 b"
        // it is the reverse: single letters give no parts, and the grams do all the work.
        QTest::newRow("two characters") << "ab";
        QTest::newRow("code") << "def parse_json_file(path):\n    return load(path)";
        QTest::newRow("arabic") << QString::fromUtf8("مرحبا بالعالم");
        QTest::newRow("letters and digits") << "a 1 b";
    }

    void otherTextsHaveUnitLength()
    {
        QFETCH(QString, text);
        QVERIFY(std::abs(length(LocalEmbeddings::embedText(text)) - 1.0) < 1e-5);
    }

    void signFollowsDimensionParity()
    {
        // Zero is accepted for both parities, because a dimension that no feature lands on stays
        // zero.
        const Vector v = LocalEmbeddings::embedText(
            QStringLiteral("Every odd dimension gains, every even one loses: parseXMLStream2"), true);
        // Unnormalised sums keep their sign through normalising.
        for (int i = 0; i < LocalEmbeddings::kDims; ++i)
            QVERIFY2(i % 2 ? v[i] >= 0 : v[i] <= 0, qPrintable(QString::number(i)));
    }

    void gramsStopAt8000()
    {
        // Digits and punctuation make no identifiers, so only the grams see them.
        const QString head = QString(7991, QLatin1Char('1')) + QStringLiteral("0123456789");
        // The head has 7991 + 10 = 8001 units, at indexes 0 to 8000, so the first argument lands
        // exactly on index 8001 and the filler starts at 8002. The last five-gram covers 7997 to
        // 8001 and is the only gram that sees index 8001.
        auto text = [&](QChar at8001, QChar rest) { return head + at8001 + QString(1999, rest); };
        const Vector base = LocalEmbeddings::embedText(text('#', '.'), true);
        // Characters from index 8002 on reach no trigram and no five-gram.
        QVERIFY(near(base, LocalEmbeddings::embedText(text('#', ','), true)));
        // The last five-gram ends at index 8001.
        QVERIFY(!near(base, LocalEmbeddings::embedText(text('%', '.'), true)));
        // Identifiers still come from the whole text.
        QVERIFY(!near(base, LocalEmbeddings::embedText(text('#', '.') + QStringLiteral(" tail"), true)));
    }

    void fiveGramSwitchDropsOnlyTheirFeatures()
    {
        // Has nothing but single letters and digits between separators, so there are no identifier
        // parts and the vector consists of grams alone.
        const QString text = QStringLiteral("a 1 b, 2 c");
        QVERIFY(near(LocalEmbeddings::embedText(text, false), gramsOnly(text, false)));
        QVERIFY(near(LocalEmbeddings::embedText(text, true), gramsOnly(text, true)));
        // Makes the two comparisons above meaningful: if both variants gave the same vector, they
        // would pass whatever the switch did.
        QVERIFY(!near(gramsOnly(text, false), gramsOnly(text, true)));
    }

    void storedModelKeepsFiveGrams_data()
    {
        QTest::addColumn<bool>("withSettings");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("no settings object") << false << QVariant();
        QTest::newRow("nothing stored") << true << QVariant();
        QTest::newRow("hashed") << true << QVariant(QStringLiteral("hashed"));
        QTest::newRow("hashed_wide") << true << QVariant(QStringLiteral("hashed_wide"));
        QTest::newRow("empty") << true << QVariant(QString());
        // Outside the catalog's options, so it reads back as the default.
        QTest::newRow("hashed_compact in the file") << true << QVariant(QStringLiteral("hashed_compact"));
    }

    void storedModelKeepsFiveGrams()
    {
        QFETCH(bool, withSettings);
        QFETCH(QVariant, stored);
        if (withSettings) {
            m_fx.open();
            // An invalid QVariant stands for "nothing stored", which differs from the row that
            // stores an empty string.
            if (stored.isValid())
                m_fx.settings().writeValue(QStringLiteral("prefs/embedding_model"), stored);
            QVERIFY(PrefRuntime::settings());
        } else {
            QVERIFY(!PrefRuntime::settings());
        }
        const QString text = QStringLiteral("int main() { return parse(argv); }");
        // The call without the second argument has to match the one that asks for five-grams,
        // whatever is stored.
        QVERIFY(near(LocalEmbeddings::embedText(text), LocalEmbeddings::embedText(text, true)));
    }

    void topKFiltered_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<QList<int>>("filter");
        QTest::addColumn<int>("count");
        QTest::newRow("k beyond the store") << 10 << QList<int>{} << 3;
        QTest::newRow("k of two") << 2 << QList<int>{} << 2;
        QTest::newRow("k of zero") << 0 << QList<int>{} << 0;
        // An empty filter lets all chunks through, but a filter that matches none must give no
        // hits and not fall back to the whole store.
        QTest::newRow("filter shares no id") << 10 << QList<int>{99} << 0;
        QTest::newRow("filter of one") << 10 << QList<int>{2, 99} << 1;
    }

    void topKFiltered()
    {
        QFETCH(int, k);
        QFETCH(QList<int>, filter);
        QFETCH(int, count);
        LocalEmbeddings e;
        e.upsertChunk(1, chunk(QStringLiteral("parseJson"), QStringLiteral("parse json text")));
        e.upsertChunk(2, chunk(QString(), QStringLiteral("render the window frame")));
        e.upsertChunk(3, chunk(QStringLiteral("openSocket"), QStringLiteral("connect to host")));
        const auto hits = e.topKFiltered(QStringLiteral("parse json"), k,
                                         QSet<int>(filter.begin(), filter.end()));
        QCOMPARE(hits.size(), count);
        for (int i = 1; i < hits.size(); ++i)
            QVERIFY(hits[i - 1].second >= hits[i].second);
        // Chunk 1 holds both words of the query in its text, so it must lead whenever nothing is
        // filtered out.
        if (filter.isEmpty() && count > 0)
            QCOMPARE(hits.first().first, 1);
        for (const auto &h : hits)
            QVERIFY(filter.isEmpty() || filter.contains(h.first));
    }

    void upsertTwiceKeepsOneAtTheEnd()
    {
        LocalEmbeddings e;
        e.upsertChunk(1, chunk(QStringLiteral("a1"), QStringLiteral("first")));
        e.upsertChunk(2, chunk(QStringLiteral("b2"), QStringLiteral("second")));
        e.upsertChunk(3, chunk(QStringLiteral("c3"), QStringLiteral("third")));
        // Adding an id that is already there removes the old entry and appends the new one, so the
        // order 1, 2, 3 becomes 2, 3, 1.
        e.upsertChunk(1, chunk(QStringLiteral("a1"), QStringLiteral("again")));
        QCOMPARE(e.ids(), (QList<int>{2, 3, 1}));
        // The embedded text is the symbol, a newline and the chunk's text, and the vectors are
        // kept at the same positions as the ids.
        QVERIFY(near(e.vectorAt(2), LocalEmbeddings::embedText(QStringLiteral("a1\nagain"))));
        e.removeChunk(3);
        // Removing an id that is not stored changes nothing.
        e.removeChunk(42);
        QCOMPARE(e.ids(), (QList<int>{2, 1}));
        // Lookups by id still find the shifted entries.
        e.upsertChunk(2, chunk(QString(), QStringLiteral("x")));
        QCOMPARE(e.ids(), (QList<int>{1, 2}));
        // With an empty symbol the newline still leads the text. These two units give no features,
        // so the stored vector is zero, and yet the search below returns this chunk along with the
        // other.
        QVERIFY(near(e.vectorAt(1), LocalEmbeddings::embedText(QStringLiteral("\nx"))));
        QCOMPARE(idsOf(e.topK(QStringLiteral("again"), 5)).size(), 2);
        e.clear();
        QCOMPARE(e.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalEmbeddings)
#include "tst_local_embeddings.moc"
