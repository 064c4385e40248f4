#include "tools/ToolArguments.h"

#include "JsonTestText.h"

#include <QTest>

class TestToolArguments : public QObject
{
    Q_OBJECT
private slots:
    void decodeJsonText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("empty") << "" << QJsonObject();
        QTest::newRow("blank") << " \n\t " << QJsonObject();
        QTest::newRow("complete object, surrounding blanks")
            << j("  {'path':'a','limit':5,'deep':{'k':true}}\n")
            << obj("{'path':'a','limit':5,'deep':{'k':true}}");
        QTest::newRow("cut-off value removed, complete ones stay")
            << j("{'path': 'a.txt', 'content': 'hel") << obj("{'path':'a.txt'}");
        QTest::newRow("cut-off path gives nothing") << j("{'path': 'src/ma") << QJsonObject();
        QTest::newRow("no known key: no tail marker") << j("{'foo': 12") << QJsonObject();
        QTest::newRow("array is not an object")
            << j("[{'command':'ls'}]") << obj("{'command':'ls'}");
    }

    void decodeJsonText()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, expected);
        QCOMPARE(ToolArguments::decodeJsonText(text), expected);
    }

    void unwrap_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("one level") << obj("{'arguments':{'path':'a','limit':2}}")
                                   << obj("{'path':'a','limit':2}");
        QTest::newRow("string wrapper decoded")
            << QJsonObject{{"arguments", j("{'path':'a'}")}} << obj("{'path':'a'}");
        QTest::newRow("cut-off string wrapper keeps complete values")
            << QJsonObject{{"input", j("{'command':'ls', 'description':'li")}}
            << obj("{'command':'ls'}");
        QTest::newRow("two levels")
            << obj("{'arguments':{'input':{'path':'a','x':1}}}") << obj("{'path':'a','x':1}");
        QTest::newRow("three levels: still wrapped once")
            << obj("{'arguments':{'input':{'parameters':{'path':'a'}}}}")
            << obj("{'parameters':{'path':'a'}}");
        QTest::newRow("wrapper order: arguments before input")
            << obj("{'arguments':{'path':'from-arguments'},'input':{'path':'from-input'}}")
            << obj("{'path':'from-arguments','input':{'path':'from-input'}}");
        QTest::newRow("given path with another key blocks")
            << obj("{'path':'x','input':{'path':'y','mode':'r'}}")
            << obj("{'path':'x','input':{'path':'y','mode':'r'}}");
        QTest::newRow("blank path does not block")
            << obj("{'path':' ','input':{'path':'y','mode':'r'}}")
            << obj("{'path':'y','mode':'r'}");
        QTest::newRow("other key without path: side by side")
            << obj("{'command':'ls','input':{'cwd':'src'}}") << obj("{'command':'ls','cwd':'src'}");
        QTest::newRow("outer value wins")
            << obj("{'command':'ls','arguments':{'command':'rm','cwd':'src'}}")
            << obj("{'command':'ls','cwd':'src'}");
        QTest::newRow("raw and _meta kept, not counted")
            << obj("{'path':'x','input':{'path':'y'},'raw':'{}','_meta':{'a':1}}")
            << obj("{'path':'x','input':{'path':'y'},'raw':'{}','_meta':{'a':1}}");
        QTest::newRow("raw and _meta beside the only wrapper")
            << obj("{'input':{'path':'y'},'raw':'{}','_meta':{'a':1}}")
            << obj("{'path':'y','raw':'{}','_meta':{'a':1}}");
        QTest::newRow("inner bookkeeping never copied")
            << obj("{'arguments':{'path':'a','raw':'r','_partial':'p'}}") << obj("{'path':'a'}");
        QTest::newRow("null wrapper passed over")
            << obj("{'arguments':null,'input':{'path':'a'}}") << obj("{'arguments':null,'path':'a'}");
        QTest::newRow("empty wrapper passed over")
            << obj("{'arguments':{},'input':{'path':'a'}}") << obj("{'arguments':{},'path':'a'}");
        QTest::newRow("non-object wrapper passed over")
            << obj("{'arguments':[1],'parameters':5}") << obj("{'arguments':[1],'parameters':5}");
    }

    void unwrap()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, expected);
        QCOMPARE(ToolArguments::unwrapNestedArguments(input), expected);
    }

    void mergeMissingKeys_data()
    {
        QTest::addColumn<QJsonObject>("target");
        QTest::addColumn<QJsonObject>("source");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("missing key filled") << obj("{'a':1}") << obj("{'path':'p'}")
                                            << obj("{'a':1,'path':'p'}");
        QTest::newRow("two spaces replaced") << obj("{'path':'  '}") << obj("{'path':'p'}")
                                             << obj("{'path':'p'}");
        QTest::newRow("number replaced") << obj("{'limit':3}") << obj("{'limit':'all'}")
                                         << obj("{'limit':'all'}");
        QTest::newRow("null replaced by any type") << obj("{'deep':null}") << obj("{'deep':[1,2]}")
                                                   << obj("{'deep':[1,2]}");
        QTest::newRow("non-blank kept") << obj("{'path':'x'}") << obj("{'path':'y'}")
                                        << obj("{'path':'x'}");
        QTest::newRow("raw and markers never copied")
            << QJsonObject() << obj("{'raw':'r','_partial':'p','_partial_field':'f','_x':1,'k':2}")
            << obj("{'k':2}");
    }

    void mergeMissingKeys()
    {
        QFETCH(QJsonObject, target);
        QFETCH(QJsonObject, source);
        QFETCH(QJsonObject, expected);
        ToolArguments::mergeMissingKeys(&target, source);
        QCOMPARE(target, expected);
        ToolArguments::mergeMissingKeys(nullptr, source); // must not crash
    }
};

QTEST_APPLESS_MAIN(TestToolArguments)
#include "tst_tool_arguments.moc"
