// The preference catalog and the allowlist matchers.
#include "settings/UserPreferences.h"

#include <QSet>
#include <QRegularExpression>
#include <QTest>

#include <thread>
#include <vector>

namespace {

// Looks up a row that a test needs by name and returns a reference to the catalog's own element.
// The id must exist in the catalog, as the assertion states; the pointer is dereferenced right
// after it.
const PreferenceDef &row(const char *id)
{
    const PreferenceDef *r = UserPreferences::find(QLatin1String(id));
    Q_ASSERT(r);
    return *r;
}

} // namespace

// QtTest runs the private slots in declaration order and feeds a slot from the one that has its
// name plus _data. The class has no members, so the tests share nothing but what UserPreferences
// itself keeps.
class TestUserPreferences : public QObject
{
    Q_OBJECT
private slots:
    // Adding or removing a row means changing the total, the count of its tab here, and the
    // matching run in catalogOrder().
    void counts()
    {
        const QList<PreferenceDef> &all = UserPreferences::catalog();
        // The total is pinned apart from the tab counts. A row filed under a tab that is not in
        // the table below would pass the loop and the sum, and show up here.
        QCOMPARE(all.size(), 118);
        const QList<QPair<QString, int>> tabs{{"general", 16}, {"appearance", 10}, {"agents", 38},
                                              {"models", 2},   {"git", 10},        {"tab", 7},
                                              {"indexing", 15}, {"network", 8},    {"beta", 12}};
        int sum = 0;
        for (const auto &[tab, count] : tabs) {
            QCOMPARE(UserPreferences::idsForTab(tab).size(), count);
            sum += count;
        }
        // Keeps the table itself honest: 16 + 10 + 38 + 2 + 10 + 7 + 15 + 8 + 12 = 118.
        QCOMPARE(sum, 118);
    }

    void invariants()
    {
        QSet<QString> ids;
        for (const PreferenceDef &r : UserPreferences::catalog()) {
            // Ids are the lookup key, so a second row with the same id could not be told apart by
            // find(). The check has to come before the insert, or the row would collide with
            // itself.
            QVERIFY2(!ids.contains(r.id), qPrintable(r.id));
            ids.insert(r.id);
            QVERIFY2(!r.label.isEmpty() && !r.description.isEmpty() && !r.section.isEmpty(),
                     qPrintable(r.id));
            // Compares addresses, not contents: find() must hand out the element inside the
            // catalog. An equal copy would fail here, and so would a catalog that is rebuilt
            // between calls.
            QCOMPARE(UserPreferences::find(r.id), &r);
            const int typeId = r.defaultValue.metaType().id();
            // The declared type and the type held in the default QVariant must agree exactly,
            // without conversion. A Double row whose default is written as 1 instead of 1.0 holds
            // an int and fails.
            switch (r.type) {
            case PreferenceDef::Bool:
                QCOMPARE(typeId, int(QMetaType::Bool));
                break;
            case PreferenceDef::Int:
                QCOMPARE(typeId, int(QMetaType::Int));
                break;
            case PreferenceDef::Double:
                QCOMPARE(typeId, int(QMetaType::Double));
                break;
            case PreferenceDef::String:
                QCOMPARE(typeId, int(QMetaType::QString));
                break;
            // A choice is stored as text, and its default must be one of the listed options. For
            // privacy_mode that is no_training out of off, no_training and no_storage.
            case PreferenceDef::Enum:
                QCOMPARE(typeId, int(QMetaType::QString));
                QVERIFY2(r.options.contains(r.defaultValue.toString()), qPrintable(r.id));
                break;
            // List rows start out empty. For the matchers tested below an empty list means no
            // restriction, so a default entry would change what is admitted.
            case PreferenceDef::List:
                QCOMPARE(typeId, int(QMetaType::QStringList));
                QVERIFY(r.defaultValue.toStringList().isEmpty());
                break;
            }
            // Options belong to Enum rows alone; a row of another type that lists some is a
            // mistake in the catalog.
            if (r.type != PreferenceDef::Enum)
                QVERIFY2(r.options.isEmpty(), qPrintable(r.id));
        }
    }

    // A help text speaks of a choice by the name the choice box shows, never by the value
    // stored in the settings file: no stored value that is not a plain word (no_storage,
    // silentlyApplyOnQuit), and none in quotes or opening a sentence.
    void helpTextsNameChoicesAsShown()
    {
        // Offenders are gathered over the whole catalog and reported together, so one run shows
        // every text that needs rewording.
        QStringList offenders;
        for (const PreferenceDef &r : UserPreferences::catalog()) {
            for (qsizetype i = 0; i < r.options.size(); ++i) {
                const QString &value = r.options.at(i);
                // A value that is shown exactly as it is stored cannot be misnamed. QList::value()
                // gives an empty string past the end, so an option without a label is still
                // checked instead of being read out of range.
                if (value == r.optionLabels.value(i))
                    continue;
                // An underscore or a capital marks a value as an identifier: no_storage and
                // silentlyApplyOnQuit are, manual and start are not.
                const bool identifier = value.contains(u'_') || value != value.toLower();
                const QString escaped = QRegularExpression::escape(value);
                // An identifier may not stand anywhere in the text as a whole token. A plain word
                // is an offence in double quotes, at the start of the text or after a full stop
                // and a space, since elsewhere it can be ordinary English. The match is
                // case-sensitive: in update_mode, "None turns the checks off" uses the label and
                // passes, and "Check at start" passes because start does not open a sentence.
                const QRegularExpression word(
                    identifier ? QStringLiteral("(^|[^A-Za-z0-9_])%1($|[^A-Za-z0-9_])").arg(escaped)
                               : QStringLiteral("\"%1\"|(^|[.] )%1\\b").arg(escaped));
                if (word.match(r.description).hasMatch())
                    offenders << r.id + QLatin1String(": ") + value;
            }
        }
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QLatin1String(", "))));
    }

    void accountIds()
    {
        const QStringList ids = UserPreferences::accountIds();
        QCOMPARE(ids.size(), 48);
        // The first three ids are compared by position, so reordering the rows they come from
        // fails here even when the set of ids is unchanged.
        QCOMPARE(ids.mid(0, 3), (QStringList{"privacy_mode", "email_privacy_enabled", "tips_enabled"}));
        QVERIFY(ids.contains("remote_control_enabled"));
        QVERIFY(ids.contains("default_model"));
        QVERIFY(!ids.contains("window_layout"));
        // This proves that what is listed has Account scope. That no Account row is left out rests
        // on the count above, so a new Account row has to raise it.
        for (const QString &id : ids)
            QCOMPARE(UserPreferences::find(id)->scope, PreferenceDef::Account);
    }

    void storageKeys()
    {
        // Collects the rows that name a storage key of their own. Comparing the whole map catches
        // a lost or renamed key as well as a fifth row that gains one.
        QMap<QString, QString> keys;
        for (const PreferenceDef &r : UserPreferences::catalog()) {
            if (!r.storageKey.isEmpty())
                keys.insert(r.id, r.storageKey);
        }
        QCOMPARE(keys, (QMap<QString, QString>{{"status_bar_visible", "workbench/statusBarVisible"},
                                               {"default_model", "ai/model"},
                                               {"auto_optimize_for", "ai/autoOptimizeFor"},
                                               {"command_allowlist", "shell/allowPrefixes"}}));
        // A row without its own key gets one from its scope and id: account/ for Account rows,
        // prefs/ for the local window_layout. A key set on the row is used as it stands, with no
        // prefix. Changing any of these strings cuts users off from values already saved under the
        // old key.
        QCOMPARE(UserPreferences::resolvedStorageKey(row("privacy_mode")), QStringLiteral("account/privacy_mode"));
        QCOMPARE(UserPreferences::resolvedStorageKey(row("window_layout")), QStringLiteral("prefs/window_layout"));
        QCOMPARE(UserPreferences::resolvedStorageKey(row("status_bar_visible")),
                 QStringLiteral("workbench/statusBarVisible"));
    }

    // The tabs interleave; each run of one tab and the ids at its ends.
    void catalogOrder()
    {
        // A stretch of neighbouring catalog rows that share a tab, with the ids of its first and
        // last row.
        struct Run
        {
            QString tab;
            int count;
            QString first;
            QString last;
        };
        // A tab may appear in more than one run, and its runs add up to the number in counts():
        // general 6 + 10 = 16, agents 7 + 31 = 38, models 1 + 1 = 2.
        const QList<Run> expected{
            {"general", 6, "privacy_mode", "completion_sound_path"},
            {"appearance", 10, "window_layout", "window_restoration"},
            {"general", 10, "continue_interrupted_agents", "import_third_party_configs"},
            {"agents", 7, "default_agent_environment", "chat_max_width"},
            {"models", 1, "auto_optimize_for", "auto_optimize_for"},
            {"agents", 31, "queue_message_default_behavior", "terminal_ai_checks"},
            {"git", 10, "start_agent_review_on_commit", "git_graph_indexing"},
            {"tab", 7, "tab_enabled", "tab_auto_import_python"},
            {"models", 1, "enabled_models", "enabled_models"},
            {"indexing", 15, "indexing_enabled", "worktrees_global_max_size_gb"},
            {"network", 8, "http_disable_http2", "cloud_network_mode"},
            {"beta", 12, "local_trace_mode", "jump_on_diff_accept"},
        };
        QList<Run> runs;
        for (const PreferenceDef &r : UserPreferences::catalog()) {
            // A new run opens with count 0 because the increment below also counts the row that
            // opened it. privacy_mode opens general and makes it 1; completion_sound_path, the
            // sixth row, leaves it at 6; window_layout then opens appearance. The isEmpty() test
            // must come first, as last() needs an element.
            if (runs.isEmpty() || runs.last().tab != r.tab)
                runs.append({r.tab, 0, r.id, r.id});
            ++runs.last().count;
            runs.last().last = r.id;
        }
        // QCOMPARE leaves the function when it fails, so the loop below can index expected with
        // the positions of runs.
        QCOMPARE(runs.size(), expected.size());
        for (int i = 0; i < runs.size(); ++i) {
            QCOMPARE(runs.at(i).tab, expected.at(i).tab);
            QCOMPARE(runs.at(i).count, expected.at(i).count);
            QCOMPARE(runs.at(i).first, expected.at(i).first);
            QCOMPARE(runs.at(i).last, expected.at(i).last);
        }
    }

    void findAndTabs()
    {
        QVERIFY(UserPreferences::find("privacy_mode"));
        QCOMPARE(UserPreferences::find("privacy_mode")->tab, QStringLiteral("general"));
        // Lookup is exact: another letter case or an empty id yields a null pointer, not a nearby
        // row.
        QVERIFY(!UserPreferences::find("Privacy_mode"));
        QVERIFY(!UserPreferences::find("PRIVACY_MODE"));
        QVERIFY(!UserPreferences::find(""));
        // The two models rows lie in separate runs of the catalog; idsForTab() joins them and
        // keeps catalog order.
        QCOMPARE(UserPreferences::idsForTab("models"), (QStringList{"auto_optimize_for", "enabled_models"}));
        QVERIFY(UserPreferences::idsForTab("MODELS").isEmpty());
        QVERIFY(UserPreferences::idsForTab("nope").isEmpty());
        const QStringList general = UserPreferences::idsForTab("general");
        // Positions 5 and 6 are the seam between the two general runs: the first run fills 0 to 5,
        // and the second continues at 6 although the appearance rows lie between them.
        QCOMPARE(general.at(5), QStringLiteral("completion_sound_path"));
        QCOMPARE(general.at(6), QStringLiteral("continue_interrupted_agents"));
    }

    // Values streamed into a row must have exactly the type of their column. That is why type and
    // scope are cast to int and the defaults are wrapped in QVariant; plain string literals are
    // turned into QString by QtTest.
    void rowsFieldByField_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("privacy_mode")
            << "privacy_mode" << "general" << "Account" << "Privacy Mode"
            << "How Vorlix-server retains request metadata. No storage keeps only token counts."
            << int(PreferenceDef::Enum) << int(PreferenceDef::Account)
            << QVariant(QStringLiteral("no_training")) << QStringList{"off", "no_training", "no_storage"};
        QTest::newRow("remote_control_enabled")
            << "remote_control_enabled" << "general" << "System" << "Remote Control"
            << "Enable the local HTTP/WebSocket control API." << int(PreferenceDef::Bool)
            << int(PreferenceDef::Account) << QVariant(false) << QStringList{};
        QTest::newRow("update_mode")
            << "update_mode" << "general" << "Updates" << "Update Mode"
            << "How the program checks for new desktop builds: Default downloads them in the "
               "background, Manual only checks when you ask, None turns the checks off; Check at start "
               "and Apply quietly on quit are further choices."
            << int(PreferenceDef::Enum) << int(PreferenceDef::Local) << QVariant(QStringLiteral("default"))
            << QStringList{"default", "manual", "start", "silentlyApplyOnQuit", "none"};
        QTest::newRow("enable_shadow_workspace")
            << "enable_shadow_workspace" << "beta" << "Applying Changes" << "Enable shadow workspace"
            << "Forces agent writes through pending Accept/Reject instead of applying them at once."
            << int(PreferenceDef::Bool) << int(PreferenceDef::Local) << QVariant(false) << QStringList{};
        QTest::newRow("cloud_network_mode")
            << "cloud_network_mode" << "network" << "Cloud Agents" << "Network access mode"
            << "Network policy for remote/cloud-style agents." << int(PreferenceDef::Enum)
            << int(PreferenceDef::Account) << QVariant(QStringLiteral("default_allowlist"))
            << QStringList{"allow_all", "default_allowlist", "allowlist_only"};
        // The range is written with an en dash, U+2013. A hyphen in the catalog text would fail
        // the comparison although it looks almost the same.
        QTest::newRow("text_size_scale")
            << "text_size_scale" << "agents" << "Conversation" << "Text Size"
            << QStringLiteral("Scale agent transcript text (0.8\u20131.6).") << int(PreferenceDef::Double)
            << int(PreferenceDef::Local) << QVariant(1.0) << QStringList{};
        QTest::newRow("branch_prefix")
            << "branch_prefix" << "git" << "Attribution" << "Branch Prefix"
            << "Prefix applied when creating branches from Source Control." << int(PreferenceDef::String)
            << int(PreferenceDef::Account) << QVariant(QStringLiteral("vorlix/")) << QStringList{};
    }

    void rowsFieldByField()
    {
        QFETCH(QString, id);
        QFETCH(QString, tab);
        QFETCH(QString, section);
        QFETCH(QString, label);
        QFETCH(QString, description);
        QFETCH(int, type);
        QFETCH(int, scope);
        QFETCH(QVariant, defaultValue);
        QFETCH(QStringList, options);
        const PreferenceDef *r = UserPreferences::find(id);
        // Stops the row here when the id is unknown, before the pointer is used below.
        QVERIFY(r);
        QCOMPARE(r->id, id);
        QCOMPARE(r->tab, tab);
        QCOMPARE(r->section, section);
        QCOMPARE(r->label, label);
        QCOMPARE(r->description, description);
        QCOMPARE(int(r->type), type);
        QCOMPARE(int(r->scope), scope);
        QCOMPARE(r->defaultValue, defaultValue);
        QCOMPARE(r->options, options);
        // Holds for the sampled rows because none of them has its own key. One of the four rows
        // listed in storageKeys() cannot be added to this table without changing this line.
        QVERIFY(r->storageKey.isEmpty());
    }

    void firstUseFromManyThreads()
    {
        // Every thread sees the same rows, whichever builds them.
        std::vector<const PreferenceDef *> seen(8, nullptr);
        // Each thread writes one element of a vector that already has its full size, so the writes
        // need no lock. The loop counter is captured by value because it moves on while the
        // threads run.
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&seen, i] { seen[i] = UserPreferences::find("leak_detection"); });
        // Joining comes before reading: it ends the writes and makes them visible to this thread.
        for (std::thread &t : threads)
            t.join();
        for (const PreferenceDef *p : seen)
            QCOMPARE(p, UserPreferences::find("leak_detection"));
    }

    // A pattern has to cover the whole text or the whole file name. dir/abc passes a?c through its
    // file name, while a/node_modules/b fails node_modules because neither the full text nor the
    // last segment b equals it.
    void globList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("matches");
        // An empty list means no restriction. A list with nothing but blank entries is not empty
        // and admits nothing, so blanks must not be dropped before this distinction is made.
        QTest::newRow("empty list") << "anything" << QStringList{} << true;
        QTest::newRow("only blank patterns") << "anything" << QStringList{" ", ""} << false;
        QTest::newRow("star") << "a/b" << QStringList{" * "} << true;
        QTest::newRow("exact") << "Makefile" << QStringList{"Makefile"} << true;
        // Blanks around the text are trimmed and letter case is ignored; the row above shows the
        // same trimming for a pattern.
        QTest::newRow("extension in capitals, padded path") << "  src/Foo.CPP  " << QStringList{"*.cpp"} << true;
        QTest::newRow("star runs over slashes") << "src/a/b.h" << QStringList{"src*.h"} << true;
        QTest::newRow("question mark on the file name") << "dir/abc" << QStringList{"a?c"} << true;
        QTest::newRow("question mark is one character") << "abbc" << QStringList{"a?c"} << false;
        QTest::newRow("letter and star") << "abc" << QStringList{"x*"} << false;
        QTest::newRow("no substring match") << "a/node_modules/b" << QStringList{"node_modules"} << false;
        QTest::newRow("no substring match for git") << "evil-github" << QStringList{"git"} << false;
        QTest::newRow("metacharacters are literal") << "a+b(c)" << QStringList{"a+b(c)"} << true;
        QTest::newRow("dot is literal") << "axb" << QStringList{"a.b"} << false;
        // Square brackets form no character class: [a] stands for those three characters, not for
        // the letter a.
        QTest::newRow("brackets are literal") << "a" << QStringList{"[a]"} << false;
        QTest::newRow("later pattern matches") << "x.py" << QStringList{"*.cpp", "*.py"} << true;
        QTest::newRow("backslash star") << "a\\xyz" << QStringList{"a\\*"} << true;
    }

    void globList()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, patterns);
        QFETCH(bool, matches);
        QCOMPARE(UserPreferences::matchesGlobList(text, patterns), matches);
    }

    // A pattern without a slash is tried against the leading folder and against the last segment,
    // but not against a folder in between: src admits src/a/b.cpp, makefile admits a/b/Makefile,
    // and ab refuses x/ab/c. A pattern with a slash is anchored at the start of the path and also
    // admits what lies below it.
    void pathAllowlist_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty list") << "/etc/passwd" << QStringList{} << true;
        QTest::newRow("star") << "a/b/c" << QStringList{"*"} << true;
        QTest::newRow("folder admits below it") << "src/a/b.cpp" << QStringList{"src"} << true;
        QTest::newRow("folder with a slash") << "src/a/b.cpp" << QStringList{"src/"} << true;
        // A folder must end at a slash or at the end of the path. A plain prefix test would let
        // src admit src_old.
        QTest::newRow("folder name is no prefix") << "src_old/a.cpp" << QStringList{"src"} << false;
        QTest::newRow("outside path with a look-alike name")
            << "@external//home/u/.ssh/src_key" << QStringList{"src"} << false;
        QTest::newRow("extension in capitals") << "src/A.CPP" << QStringList{"*.cpp"} << true;
        QTest::newRow("name matches the last segment") << "a/b/Makefile" << QStringList{"makefile"} << true;
        QTest::newRow("star stays in one segment") << "src/a/b.cpp" << QStringList{"src/*.cpp"} << false;
        QTest::newRow("star in one segment") << "src/b.cpp" << QStringList{"src/*.cpp"} << true;
        QTest::newRow("double star spans segments") << "src/a/b.cpp" << QStringList{"src/**/*.cpp"} << true;
        QTest::newRow("double star with no segment") << "src/b.cpp" << QStringList{"src/**/*.cpp"} << true;
        QTest::newRow("leading double star") << "x/y/z.md" << QStringList{"**/*.md"} << true;
        QTest::newRow("question mark stays in a segment") << "a/b" << QStringList{"a?b"} << false;
        QTest::newRow("nested folder pattern") << "docs/api/x.md" << QStringList{"docs/api"} << true;
        QTest::newRow("nested folder is anchored") << "x/docs/api/y" << QStringList{"docs/api"} << false;
        QTest::newRow("absolute folder") << "/home/u/proj/a.txt" << QStringList{"/home/u/proj"} << true;
        QTest::newRow("absolute look-alike") << "/home/u/project/a" << QStringList{"/home/u/proj"} << false;
        QTest::newRow("case ignored") << "SRC/x" << QStringList{"src"} << true;
        QTest::newRow("metacharacters are literal") << "a+b/c" << QStringList{"a+b"} << true;
        QTest::newRow("blank patterns only") << "a" << QStringList{"  "} << false;
        // A double star crosses slashes even when it is not a segment of its own; here it takes
        // /x/.
        QTest::newRow("double star inside a name spans folders") << "a/x/b" << QStringList{"a**b"} << true;
        QTest::newRow("star then double star") << "a/x/y" << QStringList{"a/***"} << true;
        QTest::newRow("double star then slash matches no folder") << "b.md" << QStringList{"**/b.md"} << true;
        // What a double star and its slash take must be empty or end at a slash. For b/c/a that is
        // b/c/, but for b/xa it would have to be b/x, which cuts a name in two.
        QTest::newRow("double star then slash ends at a slash") << "b/xa" << QStringList{"**/a"} << false;
        QTest::newRow("double star then slash, two folders") << "b/c/a" << QStringList{"**/a"} << true;
        QTest::newRow("name pattern matches the last segment only") << "x/ab/c" << QStringList{"ab"} << false;
        QTest::newRow("question mark names one character") << "x/abc" << QStringList{"a?c"} << true;
        // Case folding covers letters beyond ASCII: the path has a capital A umlaut, the pattern
        // the small one.
        QTest::newRow("capitals outside ASCII") << QString::fromUtf8("\xc3\x84RGER/x")
                                                << QStringList{QString::fromUtf8("\xc3\xa4rger")} << true;
        QTest::newRow("question mark over a character outside ASCII")
            << QString::fromUtf8("docs/caf\xc3\xa9/x") << QStringList{"docs/caf?"} << true;
        // The character takes two UTF-16 units in a QString, yet one question mark has to cover
        // it, so matching must go by code point.
        QTest::newRow("question mark over an astral character")
            << QString::fromUtf8("x\xf0\x9f\x98\x80") << QStringList{"x?"} << true;
        QTest::newRow("tab in a path") << "a\tb/c" << QStringList{"a?b"} << true;
    }

    // Compiled lists are kept per thread: a list changed in place is a new list.
    void allowlistFollowsAChangedList()
    {
        QStringList patterns{"src"};
        QVERIFY(UserPreferences::pathMatchesAllowlist(QStringLiteral("src/a"), patterns));
        // The list object stays the same while its entry changes. Compiled patterns remembered by
        // the object's address would still admit src/a here.
        patterns[0] = QStringLiteral("lib");
        QVERIFY(!UserPreferences::pathMatchesAllowlist(QStringLiteral("src/a"), patterns));
        QVERIFY(UserPreferences::pathMatchesAllowlist(QStringLiteral("lib/a"), patterns));
        // Twenty different lists in a row put pressure on whatever is kept for the thread. The
        // results do not matter; the lib list must still answer correctly afterwards.
        for (int i = 0; i < 20; ++i)
            UserPreferences::pathMatchesAllowlist(QStringLiteral("x"), {QString::number(i)});
        QVERIFY(UserPreferences::pathMatchesAllowlist(QStringLiteral("lib/a"), patterns));
    }

    // QtTest pairs this with pathAllowlist_data() by name, so the test standing between them does
    // not matter.
    void pathAllowlist()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, patterns);
        QFETCH(bool, matches);
        QCOMPARE(UserPreferences::pathMatchesAllowlist(path, patterns), matches);
    }

    void hostAllowlist_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("allowlist");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty list") << "anything.example" << QStringList{} << true;
        // Both spellings mean the same: the domain itself and its subdomains. A suffix counts only
        // after a dot, so evil-example.com is refused although it ends in example.com.
        for (const char *entry : {"*.example.com", "example.com"}) {
            const QString e = QLatin1String(entry);
            QTest::addRow("%s admits a subdomain", entry) << "a.example.com" << QStringList{e} << true;
            QTest::addRow("%s admits the domain", entry) << "example.com" << QStringList{e} << true;
            QTest::addRow("%s refuses a look-alike", entry) << "evil-example.com" << QStringList{e} << false;
            QTest::addRow("%s refuses a longer name", entry) << "example.com.evil" << QStringList{e} << false;
        }
        QTest::newRow("star admits any host") << "whatever.test" << QStringList{"*"} << true;
        // A star is understood alone or before a dot. *foo is neither and matches nothing, not
        // even foo, and it does not stop later entries from matching.
        QTest::newRow("*foo admits no host") << "foo" << QStringList{"*foo"} << false;
        QTest::newRow("*foo admits no suffix host") << "barfoo" << QStringList{"*foo"} << false;
        QTest::newRow("*foo then a match") << "a.test" << QStringList{"*foo", "a.test"} << true;
        // An entry may be pasted as a URL. The scheme, the port and the path are dropped and
        // letter case is ignored, so what remains is the bare host name.
        QTest::newRow("https entry with path and capitals")
            << "docs.example.org" << QStringList{"HTTPS://Docs.Example.ORG/some/Path"} << true;
        QTest::newRow("http entry with a port") << "docs.example.org"
                                                << QStringList{"http://docs.example.org:8080/"} << true;
        QTest::newRow("host in capitals and blanks") << "  A.Example.COM " << QStringList{" example.com "} << true;
        QTest::newRow("other host") << "example.net" << QStringList{"example.com"} << false;
        // Without its star and dot this entry names no domain, and it must not turn into one that
        // admits every host.
        QTest::newRow("bare star-dot") << "x.com" << QStringList{"*."} << false;
    }

    void hostAllowlist()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, allowlist);
        QFETCH(bool, matches);
        QCOMPARE(UserPreferences::hostMatchesAllowlist(host, allowlist), matches);
    }

    void matchersFromManyThreads()
    {
        const QStringList patterns{"src", "*.cpp", "docs/**/*.md", "a?c"};
        // One counter per thread, so the increments need no lock. The threads count and the test
        // thread compares after joining, because a failing QCOMPARE inside the lambda would merely
        // return from the lambda.
        std::vector<int> faults(8, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // The thread number is copied because the loop changes it; the list and the counters
            // are taken by reference and outlive the threads, which are joined below.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i) {
                    // src admits the first path and none of the four patterns admits the second,
                    // so a mix-up between threads in either direction is counted.
                    if (!UserPreferences::pathMatchesAllowlist(QStringLiteral("src/x%1.h").arg(i), patterns))
                        ++faults[t];
                    if (UserPreferences::pathMatchesAllowlist(QStringLiteral("lib/x%1.h").arg(i), patterns))
                        ++faults[t];
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        for (int f : faults)
            QCOMPARE(f, 0);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the output of moc has to be included
// here, after the definition.
QTEST_MAIN(TestUserPreferences)
#include "tst_user_preferences.moc"
