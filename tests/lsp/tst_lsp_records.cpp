/*
 * Pins down the plain records that carry language-server answers: their default values, the
 * conversion between zero-based protocol positions and 1-based caller positions, and the trip of a
 * diagnostic list through a QVariant. No server or manager is involved, so a failure here points
 * at the records themselves.
 */
#include "lsp/LspRecords.h"

#include <QMetaType>
#include <QTest>
#include <QVariant>

class TestLspRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void positions_data();
    void positions();
    void diagnosticListTravelsInAVariant();
};

void TestLspRecords::defaults()
{
    const LspDiagnostic d;
    QVERIFY(d.absolutePath.isEmpty() && d.relativePath.isEmpty() && d.message.isEmpty() && d.source.isEmpty());
    // Positions start at 1 because the records are 1-based; a 0 would not be a valid place.
    // Comparing lists checks the five numbers in one step, in the order written.
    QCOMPARE((QList<int>{d.severity, d.line, d.column, d.endLine, d.endColumn}), (QList<int>{1, 1, 1, 1, 1}));

    const LspLocation l;
    QVERIFY(l.absolutePath.isEmpty() && l.uri.isEmpty());
    QCOMPARE((QList<int>{l.line, l.column, l.endLine, l.endColumn}), (QList<int>{1, 1, 1, 1}));

    const LspHoverInfo h;
    QVERIFY(h.contents.isEmpty());
    QVERIFY(!h.valid);

    const LspDocumentSymbol s;
    QVERIFY(s.name.isEmpty() && s.detail.isEmpty() && s.children.isEmpty());
    // Here the first number is the kind, which starts at 0, unlike the positions after it.
    QCOMPARE((QList<int>{s.kind, s.line, s.column, s.endLine, s.endColumn}), (QList<int>{0, 1, 1, 1, 1}));

    const LspWorkspaceSymbol w;
    QVERIFY(w.name.isEmpty() && w.containerName.isEmpty() && w.absolutePath.isEmpty() && w.relativePath.isEmpty());
    QCOMPARE((QList<int>{w.kind, w.line, w.column}), (QList<int>{0, 1, 1}));

    const LspCompletionItem c;
    QVERIFY(c.label.isEmpty() && c.insertText.isEmpty() && c.detail.isEmpty() && c.documentation.isEmpty()
            && c.additionalText.isEmpty());
    QCOMPARE(c.kind, 0);

    const LspCodeAction a;
    QVERIFY(a.title.isEmpty() && a.kind.isEmpty() && a.command.isEmpty());
    QVERIFY(a.edit.isEmpty() && a.arguments.isEmpty());
    QVERIFY(!a.hasEdit && !a.hasCommand);

    const LspSignatureHelp g;
    QVERIFY(g.label.isEmpty() && g.documentation.isEmpty() && g.activeParameter.isEmpty());
    // A default record has to read as "no answer", since callers tell an empty result from a real
    // one by this flag.
    QVERIFY(!g.valid);
}

void TestLspRecords::positions_data()
{
    QTest::addColumn<bool>("toServer");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    // Answers from the server gain one and callers' numbers lose one, so 41 and 42 map to each
    // other in both directions.
    QTest::newRow("server 0 reads 1") << false << 0 << 1;
    QTest::newRow("server 41 reads 42") << false << 41 << 42;
    QTest::newRow("caller 1 goes out as 0") << true << 1 << 0;
    QTest::newRow("caller 42 goes out as 41") << true << 42 << 41;
    // Numbers below 1 stop at 0: neither 0 - 1 nor -5 - 1 may reach the server as a negative
    // position.
    QTest::newRow("caller 0 goes out as 0") << true << 0 << 0;
    QTest::newRow("caller -5 goes out as 0") << true << -5 << 0;
}

void TestLspRecords::positions()
{
    QFETCH(bool, toServer);
    QFETCH(int, in);
    QFETCH(int, out);
    QCOMPARE(toServer ? LspPosition::toServer(in) : LspPosition::fromServer(in), out);
}

void TestLspRecords::diagnosticListTravelsInAVariant()
{
    LspDiagnostic d;
    d.message = QStringLiteral("boom");
    d.line = 3;
    // The list is stored by value and read back under the same type. A type mismatch would give an
    // empty list, which the size check catches.
    const QVariant v = QVariant::fromValue(QList<LspDiagnostic>{d});
    QVERIFY(QMetaType::fromType<QList<LspDiagnostic>>().isValid());
    const auto back = v.value<QList<LspDiagnostic>>();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.at(0).message, QStringLiteral("boom"));
    QCOMPARE(back.at(0).line, 3);
}

QTEST_GUILESS_MAIN(TestLspRecords)
#include "tst_lsp_records.moc"
