#include "core/AppLog.h"
#include "support/FakeTool.h"
#include "tools/ToolMetrics.h"
#include "tools/ToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using TestSupport::FakeTool;

Q_DECLARE_METATYPE(ToolDefinition)

namespace {

ToolDefinition def(const QString &name, const QString &description = QString())
{
    ToolDefinition d;
    d.name = name;
    d.description = description.isEmpty() ? QStringLiteral("about %1").arg(name) : description;
    return d;
}

// Registers one fake per name; the description tells the tools apart.
void fill(ToolRegistry &registry, const QStringList &names)
{
    for (const QString &name : names)
        QVERIFY2(registry.registerTool(std::make_unique<FakeTool>(def(name))), qPrintable(name));
}

QSet<QString> functionNames(const QJsonArray &schemas)
{
    QSet<QString> names;
    for (const QJsonValue &v : schemas)
        names.insert(v.toObject().value("function").toObject().value("name").toString());
    return names;
}

QStringList errorLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).toString() == QLatin1String("log"))
            lines.append(args.at(1).toString());
    }
    return lines;
}

// Runs `work` on another thread and gives up loudly if it never returns (a deadlock).
void runBounded(const std::function<void()> &work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        qFatal("registry call did not return: deadlock");
    worker.join();
    done.get();
}

// A tool whose definition() calls back into the registry it lives in.
class ReentrantTool : public ITool
{
public:
    ReentrantTool(ToolRegistry *registry, const QString &name)
        : m_registry(registry)
        , m_name(name)
    {
    }
    ToolDefinition definition() const override
    {
        ToolDefinition d;
        d.name = m_name;
        d.description = m_registry->find(QStringLiteral("fs.read")) ? QStringLiteral("sees fs.read")
                                                                    : QStringLiteral("alone");
        return d;
    }
    ToolResult execute(const QJsonObject &, const ToolExecutionContext &) override
    {
        return ToolResult::success(QJsonObject());
    }

private:
    ToolRegistry *m_registry;
    QString m_name;
};

} // namespace

class TestToolRegistry : public QObject
{
    Q_OBJECT
private slots:
    void resolve_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("accepted"); // keys whose tool may answer; empty: none

        const QStringList fs{"fs.read", "fs.write"};
        QTest::newRow("exact") << fs << "fs.read" << QStringList{"fs.read"};
        QTest::newRow("empty") << fs << "" << QStringList{};
        QTest::newRow("blank") << fs << "   " << QStringList{};
        QTest::newRow("leading blank") << fs << " fs.read" << QStringList{};
        QTest::newRow("trailing blank") << fs << "fs.read " << QStringList{};
        QTest::newRow("case-insensitive") << QStringList{"StrReplace", "Read"} << "strreplace"
                                          << QStringList{"StrReplace"};
        QTest::newRow("folded") << QStringList{"StrReplace", "Read"} << "STR_REPLACE"
                                << QStringList{"StrReplace"};
        QTest::newRow("folded dotted to camel") << QStringList{"StrReplace"} << "str.replace"
                                                << QStringList{"StrReplace"};
        QTest::newRow("unknown") << fs << "fs.delete" << QStringList{};
        const QStringList sep{"fs.read", "fs_read"};
        QTest::newRow("dotted in capitals") << sep << "FS.READ" << QStringList{"fs.read"};
        QTest::newRow("underscored in capitals") << sep << "FS_READ" << QStringList{"fs_read"};
        QTest::newRow("separator-free is ambiguous") << sep << "fsread" << QStringList{};
        QTest::newRow("dashed is ambiguous") << sep << "fs-read" << QStringList{};
        const QStringList cased{"Read", "READ"};
        QTest::newRow("keys differing in case: either") << cased << "read" << cased;
        QTest::newRow("keys differing in case: exact first") << cased << "READ" << QStringList{"READ"};
    }

    void resolve()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, name);
        QFETCH(QStringList, accepted);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        fill(registry, keys);
        const std::shared_ptr<ITool> tool = registry.find(name);
        QCOMPARE(registry.contains(name), !accepted.isEmpty());
        if (accepted.isEmpty()) {
            QVERIFY(!tool);
            QCOMPARE(registry.definition(name).name, QString());
            return;
        }
        QVERIFY(tool);
        QVERIFY2(accepted.contains(tool->definition().name), qPrintable(tool->definition().name));
        // definition() reports the tool's own name, not the spelling asked for.
        QCOMPARE(registry.definition(name).name, tool->definition().name);
    }

    void registration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("logged"); // tail of the ERROR line, empty: no line
        QTest::newRow("empty name") << "" << false << "Rejected tool with empty name";
        QTest::newRow("blank name") << "  \t" << false << "Rejected tool with empty name";
        QTest::newRow("duplicate") << "fs.read" << false << "Rejected duplicate tool registration: fs.read";
        QTest::newRow("duplicate of an alias") << "read_file" << false
                                               << "Rejected duplicate tool registration: read_file";
        QTest::newRow("differs only in case") << "FS.READ" << true << "";
        QTest::newRow("untrimmed name is its own key") << " fs.read" << true << "";
    }

    void registration()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(QString, logged);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        QVERIFY(registry.registerTool(std::make_unique<FakeTool>(def("fs.read", "first"))));
        QVERIFY(registry.registerAlias("read_file", "fs.read"));
        const QList<QString> beforeList = registry.toolNames();
        const QSet<QString> before(beforeList.cbegin(), beforeList.cend());

        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        QCOMPARE(registry.registerTool(std::make_unique<FakeTool>(def(name, "second"))), accepted);

        const QStringList lines = errorLines(spy);
        if (logged.isEmpty()) {
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().endsWith(QStringLiteral(" ERROR  ") + logged), qPrintable(lines.first()));
        }
        QCOMPARE(registry.definition("fs.read").description, QStringLiteral("first"));
        QCOMPARE(registry.definition("read_file").description, QStringLiteral("first"));
        const QList<QString> afterList = registry.toolNames();
        QSet<QString> after(afterList.cbegin(), afterList.cend());
        if (accepted) {
            QVERIFY(after.remove(name));
            QCOMPARE(registry.find(name)->definition().description, QStringLiteral("second"));
        }
        QCOMPARE(after, before);
    }

    void nullToolRefusedSilently()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        QVERIFY(!registry.registerTool(nullptr));
        QCOMPARE(spy.count(), 0);
        QVERIFY(registry.toolNames().isEmpty());
    }

    void refusedToolIsDestroyed()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        QVERIFY(registry.registerTool(FakeTool::named("fs.read")));
        auto tool = std::make_shared<int>(0);
        std::weak_ptr<int> watch = tool;
        auto fake = std::make_unique<FakeTool>(def("fs.read"));
        fake->setExecute([tool](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::success(QJsonObject());
        });
        tool.reset();
        QVERIFY(!watch.expired());
        QVERIFY(!registry.registerTool(std::move(fake)));
        QVERIFY(watch.expired());
    }

    void alias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("storedAs");
        QTest::newRow("plain") << "read_file" << "fs.read" << true << "read_file";
        QTest::newRow("trimmed") << "  read_file \t" << " fs.read " << true << "read_file";
        QTest::newRow("identical to target") << "fs.read" << "fs.read" << false << "";
        QTest::newRow("identical after trimming") << " fs.read" << "fs.read  " << false << "";
        QTest::newRow("empty alias") << "" << "fs.read" << false << "";
        QTest::newRow("blank target") << "x" << "  " << false << "";
        QTest::newRow("alias already a key") << "fs.write" << "fs.read" << false << "";
        QTest::newRow("unknown target") << "x" << "fs.delete" << false << "";
        QTest::newRow("ambiguous target") << "x" << "fswrite" << false << "";
        QTest::newRow("differs only in case") << "FS.READ" << "fs.read" << true << "FS.READ";
        QTest::newRow("target by folding") << "Read" << "FS_READ" << true << "Read";
        QTest::newRow("target is an alias") << "ReadAgain" << "old_read" << true << "ReadAgain";
    }

    void alias()
    {
        QFETCH(QString, alias);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(QString, storedAs);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        fill(registry, {"fs.read", "fs.write", "fs_write"});
        QVERIFY(registry.registerAlias("old_read", "fs.read"));
        const QList<QString> beforeList = registry.toolNames();
        const QSet<QString> before(beforeList.cbegin(), beforeList.cend());

        QSignalSpy spy(AppLog::instance(), &AppLog::lineAppended);
        QCOMPARE(registry.registerAlias(alias, target), accepted);
        QCOMPARE(spy.count(), 0);

        const QList<QString> afterList = registry.toolNames();
        QSet<QString> after(afterList.cbegin(), afterList.cend());
        if (accepted) {
            QVERIFY(after.remove(storedAs));
            QCOMPARE(registry.find(storedAs), registry.find("fs.read"));
            QCOMPARE(registry.definition(storedAs).name, QStringLiteral("fs.read"));
        }
        QCOMPARE(after, before);
        // Aliases never show in the catalog.
        QCOMPARE(registry.catalogJson().size(), 3);
    }

    void unknownDefinition()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        const ToolDefinition d = registry.definition("nothing");
        QVERIFY(d.name.isEmpty());
        QVERIFY(d.description.isEmpty());
        QCOMPARE(d.version, 1);
        QCOMPARE(d.defaultTimeoutMs, 30000);
        QVERIFY(d.inputSchema.isEmpty());
        QVERIFY(d.outputSchema.isEmpty());
        QVERIFY(d.requiredPermissions.isEmpty());
    }

    void schemas_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected"); // function names, in order
        QTest::newRow("one") << QStringList{"fs.read"} << QStringList{"fs.read"};
        QTest::newRow("same name twice") << QStringList{"fs.read", "fs.read"} << QStringList{"fs.read"};
        QTest::newRow("two spellings") << QStringList{"fs.read", "FS.READ"}
                                       << QStringList{"fs.read", "FS.READ"};
        QTest::newRow("folded spelling") << QStringList{"FS_WRITE"} << QStringList{"FS_WRITE"};
        QTest::newRow("unknown skipped") << QStringList{"nope", "fs.write", "   "}
                                         << QStringList{"fs.write"};
        QTest::newRow("alias under its own name") << QStringList{"read_file", "fs.read"}
                                                  << QStringList{"read_file", "fs.read"};
        QTest::newRow("list order kept") << QStringList{"fs.write", "fs.read"}
                                         << QStringList{"fs.write", "fs.read"};
    }

    void schemas()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        ToolDefinition read = def("fs.read");
        read.inputSchema = QJsonObject{{"type", "object"}, {"required", QJsonArray{"path"}}};
        QVERIFY(registry.registerTool(std::make_unique<FakeTool>(read)));
        fill(registry, {"fs.write"});
        QVERIFY(registry.registerAlias("read_file", "fs.read"));

        const QJsonArray schemas = registry.openaiToolsSchema(names);
        QStringList got;
        for (const QJsonValue &v : schemas) {
            const QJsonObject fn = v.toObject().value("function").toObject();
            got.append(fn.value("name").toString());
            const ToolDefinition d = registry.definition(fn.value("name").toString());
            QCOMPARE(fn.value("description").toString(), d.description);
            QCOMPARE(fn.value("parameters").toObject(),
                     d.openaiFunction().value("function").toObject().value("parameters").toObject());
        }
        QCOMPARE(got, expected);
        QCOMPARE(registry.openaiToolsSchema(names), schemas); // cached copy
    }

    void schemasOfAllKeys()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        fill(registry, {"fs.read", "fs.write"});
        QVERIFY(registry.registerAlias("read_file", "fs.read"));
        const QJsonArray schemas = registry.openaiToolsSchema({});
        QCOMPARE(schemas.size(), 3);
        QCOMPARE(functionNames(schemas), (QSet<QString>{"fs.read", "fs.write", "read_file"}));
    }

    void schemaCache_data()
    {
        QTest::addColumn<QString>("change"); // what happens between the two calls
        QTest::addColumn<bool>("listAll");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("nothing: cached copy") << "none" << false << false;
        QTest::newRow("nothing, all keys: cached copy") << "none" << true << false;
        QTest::newRow("new tool") << "tool" << false << true;
        QTest::newRow("new alias") << "alias" << false << true;
        QTest::newRow("new tool, all keys") << "tool" << true << true;
        QTest::newRow("refused tool") << "duplicate" << false << false;
        QTest::newRow("refused alias") << "bad alias" << false << false;
    }

    void schemaCache()
    {
        QFETCH(QString, change);
        QFETCH(bool, listAll);
        QFETCH(bool, rebuilt);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        auto owned = std::make_unique<FakeTool>(def("fs.read", "old"));
        FakeTool *read = owned.get();
        QVERIFY(registry.registerTool(std::move(owned)));
        const QList<QString> names = listAll ? QList<QString>{} : QList<QString>{"fs.read"};
        const auto description = [&] {
            for (const QJsonValue &v : registry.openaiToolsSchema(names)) {
                const QJsonObject fn = v.toObject().value("function").toObject();
                if (fn.value("name").toString() == QLatin1String("fs.read"))
                    return fn.value("description").toString();
            }
            return QString();
        };
        QCOMPARE(description(), QStringLiteral("old"));

        // Tools build the same definition each time; changing it shows whether the cache answered.
        read->setDefinition(def("fs.read", "new"));
        if (change == QLatin1String("tool"))
            fill(registry, {"fs.write"});
        else if (change == QLatin1String("alias"))
            QVERIFY(registry.registerAlias("read_file", "fs.read"));
        else if (change == QLatin1String("duplicate"))
            QVERIFY(!registry.registerTool(FakeTool::named("fs.read")));
        else if (change == QLatin1String("bad alias"))
            QVERIFY(!registry.registerAlias("x", "nothing"));
        QCOMPARE(description(), rebuilt ? QStringLiteral("new") : QStringLiteral("old"));
    }

    void catalog()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        ToolDefinition read = def("fs.read");
        read.outputSchema = QJsonObject{{"type", "object"}};
        QVERIFY(registry.registerTool(std::make_unique<FakeTool>(read)));
        fill(registry, {"fs.write"});
        QVERIFY(registry.registerAlias("read_file", "fs.read"));
        QVERIFY(registry.registerAlias("write_file", "fs.write"));

        const QJsonArray catalog = registry.catalogJson();
        QCOMPARE(catalog.size(), 2);
        QHash<QString, QJsonObject> byName;
        for (const QJsonValue &v : catalog)
            byName.insert(v.toObject().value("name").toString(), v.toObject());
        QCOMPARE(QSet<QString>(byName.keyBegin(), byName.keyEnd()), (QSet<QString>{"fs.read", "fs.write"}));
        QCOMPARE(byName["fs.read"].size(), 11);
        QCOMPARE(byName["fs.read"].value("output_schema").toObject(), read.outputSchema);
        QCOMPARE(byName["fs.write"].size(), 10);
        QVERIFY(!byName["fs.write"].contains("output_schema"));
        QVERIFY(byName["fs.write"].contains("input_schema"));

        // The catalog is kept between calls; a tool registered later is in the next one.
        QCOMPARE(registry.catalogJson(), catalog);
        fill(registry, {"fs.stat"});
        QCOMPARE(registry.catalogJson().size(), 3);
        QVERIFY(registry.registerAlias("stat_file", "fs.stat"));
        QCOMPARE(registry.catalogJson().size(), 3);
    }

    // The catalog's text is written straight from the definitions: byte for byte the compact
    // document of the catalog, whatever the definitions hold.
    void catalogText_data()
    {
        QTest::addColumn<ToolDefinition>("definition");
        ToolDefinition plain = def("fs.read");
        QTest::newRow("defaults") << plain;

        ToolDefinition full = def("fs.write");
        full.version = 3;
        full.category = QStringLiteral("file");
        full.inputSchema = QJsonObject{
            {"type", "object"},
            {"properties", QJsonObject{{"path", QJsonObject{{"type", "string"}, {"maxLength", 4096}}},
                                       {"ratio", QJsonObject{{"type", "number"}, {"minimum", 0.25}}},
                                       {"mode", QJsonObject{{"enum", QJsonArray{"a", "b", QJsonValue()}}}}}},
            {"required", QJsonArray{"path"}},
            {"additionalProperties", false}};
        full.outputSchema = QJsonObject{{"type", "object"}};
        full.requiredPermissions = QStringList{"fs.write", "fs.read"};
        full.capabilities = QStringList{"write"};
        full.requiredWorkspaceCapabilities = QStringList{"fs"};
        full.defaultTimeoutMs = -1;
        full.supportsCancellation = true;
        QTest::newRow("every field, an output schema") << full;

        ToolDefinition text = def("text.escapes");
        text.description = QString::fromUtf8("Says \"caf\xc3\xa9\"\n\tand </tag> \\ \x01 done \xf0\x9f\x98\x80")
                           + QChar(0xd800) + QStringLiteral(" lone");
        text.category = QString::fromUtf8("\xd8\xa7\xd8\xa8");
        text.inputSchema = QJsonObject{{QString::fromUtf8("k\xc3\xa9y \"q\""), QString::fromUtf8("\x7f\x1f")}};
        QTest::newRow("text that needs escapes") << text;
    }

    void catalogText()
    {
        QFETCH(ToolDefinition, definition);
        ToolRegistry registry(nullptr, nullptr, nullptr);
        QVERIFY(registry.registerTool(std::make_unique<FakeTool>(definition)));
        fill(registry, {"git.status"});
        QVERIFY(registry.registerAlias("read_file", definition.name));
        const QByteArray text = registry.catalogJsonText();
        QCOMPARE(text, QJsonDocument(registry.catalogJson()).toJson(QJsonDocument::Compact));
        QCOMPARE(QJsonDocument::fromJson(text).array().size(), 2);
    }

    void freshMetrics()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        const QJsonObject m = registry.metricsJson();
        QCOMPARE(m.size(), 6);
        for (const char *key : {"tool_invocations_total", "tool_success_total", "tool_failure_total",
                                "tool_timeout_total", "tool_cancelled_total"})
            QCOMPARE(m.value(key), QJsonValue(0));
        QCOMPARE(m.value("by_tool").toArray(), QJsonArray());
    }

    void jsonByteSize()
    {
        QCOMPARE(ToolRegistry::jsonByteSize(QJsonObject()), 2);
        QCOMPARE(ToolRegistry::jsonByteSize(QJsonObject{{"a", 1}}), 7);
        // Bytes of UTF-8, not characters.
        QCOMPARE(ToolRegistry::jsonByteSize(QJsonObject{{"k", QString::fromUtf8("\xC3\xA9")}}), 10);
    }

    // Long strings are measured apart from the writer; the sizes must still be the
    // writer's own, whatever the string holds.
    void jsonByteSizeOfLongStrings_data()
    {
        QTest::addColumn<QJsonObject>("object");
        const QList<char16_t> pieces {u'a', u'"', u'\\', u'\n', u'\t', u'\b', u'\f', u'\r', 0x01,
                                      0x1f, 0x7f, 0xe9, 0x7ff, 0x800, 0x2028, 0xfeff, 0xffff,
                                      0xd83d, 0xde00};
        QRandomGenerator rng(11);
        for (int row = 0; row < 8; ++row) {
            QString text;
            const int length = 4000 + rng.bounded(8000);
            for (int i = 0; i < length; ++i)
                text += QChar(pieces.at(rng.bounded(int(pieces.size()))));
            QJsonObject object {{"text", text}, {"n", 1.5}, {"list", QJsonArray {text, 2, true}},
                                {"inner", QJsonObject {{"t", text.left(5000)}}}};
            QTest::addRow("random %d", row) << object;
        }
        QTest::newRow("ends in a high surrogate")
            << QJsonObject {{"t", QString(5000, u'x') + QChar(0xd800)}};
        QTest::newRow("pair across the end of a short string")
            << QJsonObject {{"t", QString(4095, u'x') + QChar(0xd83d) + QChar(0xde00)}};
        QTest::newRow("plain ascii") << QJsonObject {{"t", QString(1 << 20, u'x')}};
    }

    void jsonByteSizeOfLongStrings()
    {
        QFETCH(QJsonObject, object);
        QCOMPARE(ToolRegistry::jsonByteSize(object),
                 int(QJsonDocument(object).toJson(QJsonDocument::Compact).size()));
    }

    void noToolCallUnderTheLock()
    {
        ToolRegistry registry(nullptr, nullptr, nullptr);
        runBounded([&] {
            QVERIFY(registry.registerTool(std::make_unique<ReentrantTool>(&registry, "Reentrant")));
            fill(registry, {"fs.read"});
            QVERIFY(registry.registerAlias("again", "reentrant"));
            QCOMPARE(registry.definition("Reentrant").description, QStringLiteral("sees fs.read"));
            QCOMPARE(registry.catalogJson().size(), 2);
            QCOMPARE(registry.openaiToolsSchema({}).size(), 3);
            QCOMPARE(functionNames(registry.openaiToolsSchema({"again"})), QSet<QString>{"again"});
        });
    }

    void concurrentUse()
    {
        constexpr int kThreads = 8;
        constexpr int kRounds = 40;
        ToolRegistry registry(nullptr, nullptr, nullptr);
        ToolMetrics metrics;
        fill(registry, {"shared.tool"});
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRounds; ++r) {
                    const QString name = QStringLiteral("t%1.tool_%2").arg(t).arg(r);
                    if (!registry.registerTool(FakeTool::named(name)))
                        ++failures;
                    if (!registry.find(name.toUpper()) || !registry.contains("SHARED_TOOL"))
                        ++failures;
                    if (registry.openaiToolsSchema({name, "shared.tool"}).size() != 2)
                        ++failures;
                    if (r % 8 == 0)
                        registry.openaiToolsSchema({});
                    if (r % 10 == 0 && !registry.registerAlias(name + QStringLiteral("_alias"), name))
                        ++failures;
                    metrics.record(name, r % 2 ? ToolLifecycle::Completed : ToolLifecycle::Failed, r);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);

        const QList<QString> names = registry.toolNames();
        QCOMPARE(names.size(), 1 + kThreads * kRounds + kThreads * (kRounds / 10));
        for (int t = 0; t < kThreads; ++t)
            for (int r = 0; r < kRounds; ++r)
                QVERIFY(registry.contains(QStringLiteral("T%1_TOOL_%2").arg(t).arg(r)));
        QCOMPARE(registry.catalogJson().size(), 1 + kThreads * kRounds);
        QCOMPARE(registry.openaiToolsSchema({}).size(), names.size());

        const QJsonObject m = metrics.toJson();
        QCOMPARE(m.value("tool_invocations_total").toInteger(), qint64(kThreads * kRounds));
        QCOMPARE(m.value("tool_success_total").toInteger() + m.value("tool_failure_total").toInteger(),
                 qint64(kThreads * kRounds));
        QCOMPARE(m.value("by_tool").toArray().size(), kThreads * kRounds);
    }
};

QTEST_APPLESS_MAIN(TestToolRegistry)
#include "tst_tool_registry.moc"
