/*
 * Checks the rules that turn a user's model choice into the id to send, the label to show and the
 * next entry when cycling or toggling. Each rule is a table: a _data slot lists inputs and
 * results, and the slot of the same name compares one row at a time. Catalogs are written as short
 * strings and built by a helper, so a row shows its whole input. Most calls get all they need as
 * arguments; effectiveWireModel reads the shared catalog instance, and the settings test uses an
 * environment variable and a temporary directory.
 */
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"

#include "support/TestSupport.h"

#include <QTest>

#include <memory>

namespace {

// A catalog written as "id|display name" entries; a missing "|" leaves the name empty.
QList<CatalogModel> catalog(const QStringList &entries)
{
    QList<CatalogModel> out;
    for (const QString &e : entries) {
        // Only the first bar splits. For "a|Model A" the bar is at 1, so left(1) gives "a" and
        // mid(2) gives "Model A".
        const qsizetype bar = e.indexOf(QLatin1Char('|'));
        CatalogModel m;
        m.id = bar < 0 ? e : e.left(bar);
        // The name is not trimmed, so an entry such as "a|  " can supply a name made of blanks.
        m.displayName = bar < 0 ? QString() : e.mid(bar + 1);
        out << m;
    }
    return out;
}

// Order and repeats are kept, so comparing the result also checks the order of the models.
QStringList idsOf(const QList<CatalogModel> &models)
{
    QStringList ids;
    for (const CatalogModel &m : models)
        ids << m.id;
    return ids;
}

const QStringList kAB{QStringLiteral("a|Model A"), QStringLiteral("b|Model B")};
const QStringList kABC{QStringLiteral("a|Model A"), QStringLiteral("b|Model B"),
                       QStringLiteral("c|Model C")};
// Tier scores -2, 1 and 3.
const QStringList kTiers{QStringLiteral("gem-flash|Gem Flash"),
                         QStringLiteral("claude-sonnet|Claude Sonnet"),
                         QStringLiteral("claude-opus|Claude Opus")};

} // namespace

class TestModelSelection : public QObject
{
    Q_OBJECT

private slots:
    void vocabulary();
    void isAutoId_data();
    void isAutoId();
    void normalizeEffort_data();
    void normalizeEffort();
    void normalizeOptimizeFor_data();
    void normalizeOptimizeFor();
    void lookups_data();
    void lookups();
    void enabledModels_data();
    void enabledModels();
    void resolveWireModel_data();
    void resolveWireModel();
    void effectiveWireModel_data();
    void effectiveWireModel();
    void triggerLabel_data();
    void triggerLabel();
    void triggerLabelFromSettings_data();
    void triggerLabelFromSettings();
    void cycleEffort_data();
    void cycleEffort();
    void cycleModel_data();
    void cycleModel();
    void toggleEnabledIds_data();
    void toggleEnabledIds();
};

void TestModelSelection::vocabulary()
{
    QCOMPARE(ModelSelection::autoId(), QStringLiteral("auto"));
    // The order matters as well as the words: cycleEffort steps through the levels in this order
    // and wraps from xhigh to low.
    QCOMPARE(ModelSelection::effortIds(),
             (QStringList{"low", "medium", "high", "xhigh"}));
    QCOMPARE(ModelSelection::optimizeForIds(),
             (QStringList{"cost", "balanced", "intelligence"}));
}

void TestModelSelection::isAutoId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("automatic");
    QTest::newRow("auto") << "auto" << true;
    QTest::newRow("blanks and capitals") << "  AUTO \t" << true;
    QTest::newRow("mixed case") << "Auto" << true;
    QTest::newRow("empty") << "" << false;
    // The whole word has to match; starting with "auto" is not enough.
    QTest::newRow("longer id") << "autopilot" << false;
}

void TestModelSelection::isAutoId()
{
    QFETCH(QString, id);
    QFETCH(bool, automatic);
    QCOMPARE(ModelSelection::isAutoId(id), automatic);
}

void TestModelSelection::normalizeEffort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::newRow("low") << "low" << "low" << "Low";
    QTest::newRow("medium capitals") << " Medium" << "medium" << "Medium";
    QTest::newRow("high") << "high" << "high" << "High";
    QTest::newRow("xhigh capitals blanks") << " XHIGH " << "xhigh" << "Extra High";
    QTest::newRow("extra-high mixed") << "Extra-High" << "xhigh" << "Extra High";
    QTest::newRow("extra_high") << "extra_high" << "xhigh" << "Extra High";
    QTest::newRow("extra alone") << "extra" << "high" << "High";
    QTest::newRow("extra high with a blank") << "extra high" << "high" << "High";
    QTest::newRow("empty") << "" << "high" << "High";
    QTest::newRow("unknown") << "max" << "high" << "High";
}

void TestModelSelection::normalizeEffort()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QCOMPARE(ModelSelection::normalizeEffort(text), id);
    // The label is asked for with the raw text, not the id from the line above, so effortLabel
    // must accept the same spellings by itself.
    QCOMPARE(ModelSelection::effortLabel(text), label);
}

void TestModelSelection::normalizeOptimizeFor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::newRow("cost") << " COST" << "cost" << "Cost";
    QTest::newRow("intelligence") << "Intelligence " << "intelligence" << "Intelligence";
    // The label is "Balance" although the id is "balanced", so a label cannot be used in place of
    // an id.
    QTest::newRow("balanced") << "balanced" << "balanced" << "Balance";
    QTest::newRow("empty") << "" << "balanced" << "Balance";
    QTest::newRow("other word") << "speed" << "balanced" << "Balance";
}

void TestModelSelection::normalizeOptimizeFor()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QCOMPARE(ModelSelection::normalizeOptimizeFor(text), id);
    QCOMPARE(ModelSelection::optimizeForLabel(text), label);
}

void TestModelSelection::lookups_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("foundId"); // empty: not found
    QTest::addColumn<QString>("shownName");
    QTest::newRow("found") << kAB << "b" << "b" << "Model B";
    QTest::newRow("trimmed") << kAB << " b " << "b" << "Model B";
    // Model ids are trimmed but keep their case, unlike effort and goal words.
    QTest::newRow("case counts") << kAB << "B" << "" << "";
    QTest::newRow("missing") << kAB << "x" << "" << "";
    QTest::newRow("empty catalog") << QStringList() << "a" << "" << "";
    // With a repeated id the earlier entry wins, so "Second" is never shown.
    QTest::newRow("first of repeats") << QStringList{"a|First", "a|Second"} << "a" << "a"
                                      << "First";
    // A name of nothing but blanks counts as missing, and the id is shown in its place.
    QTest::newRow("blank name shows the id") << QStringList{"a|  "} << "a" << "a" << "a";
}

void TestModelSelection::lookups()
{
    QFETCH(QStringList, models);
    QFETCH(QString, id);
    QFETCH(QString, foundId);
    QFETCH(QString, shownName);
    const CatalogModel found = ModelSelection::findModel(catalog(models), id);
    QCOMPARE(found.id, foundId);
    // A miss must equal a default-built model in every compared field, not just have an empty id.
    // The name is compared for hits only.
    if (foundId.isEmpty())
        QCOMPARE(found, CatalogModel());
    else
        QCOMPARE(ModelSelection::displayNameOf(found), shownName);
}

void TestModelSelection::enabledModels_data()
{
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("bEnabled");
    // An empty list means that every model is enabled, not that none is.
    QTest::newRow("empty list: all") << QStringList() << QStringList{"a", "b"} << true;
    QTest::newRow("named subset") << QStringList{"b", "x"} << QStringList{"b"} << true;
    // The result follows the catalog, whatever order the enabled ids were stored in.
    QTest::newRow("catalog order") << QStringList{"b", "a"} << QStringList{"a", "b"} << true;
    QTest::newRow("b not listed") << QStringList{"a"} << QStringList{"a"} << false;
    // A list that matches nothing gives no models. Only a truly empty list stands for all.
    QTest::newRow("case counts") << QStringList{"B"} << QStringList() << false;
}

void TestModelSelection::enabledModels()
{
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, expected);
    QFETCH(bool, bEnabled);
    QCOMPARE(idsOf(ModelSelection::enabledModels(catalog(kAB), enabled)), expected);
    QCOMPARE(ModelSelection::isModelEnabled(enabled, QStringLiteral("b")), bEnabled);
}

void TestModelSelection::resolveWireModel_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("optimizeFor");
    QTest::addColumn<QString>("wire");

    // Without a catalog there is nothing to score, so the automatic choice becomes a fixed id.
    QTest::newRow("empty catalog, auto") << QStringList() << " Auto " << "" << "vorlix-fast";
    // An explicit id cannot be checked against an empty catalog, so it is passed on after
    // trimming.
    QTest::newRow("empty catalog, id trimmed") << QStringList() << " gpt-x " << "" << "gpt-x";
    QTest::newRow("empty catalog, empty id") << QStringList() << "" << "" << "";
    // Once the catalog has entries, an id it lacks is replaced by the first entry, here "a".
    QTest::newRow("missing id gives the first") << kAB << "x" << "" << "a";
    QTest::newRow("known id") << kAB << "b" << "" << "b";
    QTest::newRow("known id trimmed") << kAB << " b " << "" << "b";
    QTest::newRow("other case gives the first") << kAB << "B" << "" << "a";
    QTest::newRow("single model, auto") << QStringList{"gem-flash"} << "auto" << "intelligence"
                                        << "gem-flash";
    // The goal picks from the scores -2, 1 and 3: cost takes the lowest, balanced the one nearest
    // to 1, and intelligence the highest.
    QTest::newRow("cost") << kTiers << "auto" << "cost" << "gem-flash";
    QTest::newRow("balanced") << kTiers << "auto" << "balanced" << "claude-sonnet";
    QTest::newRow("unknown goal is balanced") << kTiers << "auto" << "??" << "claude-sonnet";
    QTest::newRow("intelligence") << kTiers << "AUTO" << " Intelligence" << "claude-opus";
    // Both score 3 (opus and max); the earlier wins.
    QTest::newRow("tie to the earlier")
        << QStringList{"m1|Opus One", "m2|Max Two", "m3|Sonnet"} << "auto" << "intelligence"
        << "m1";
    QTest::newRow("tie to the earlier, cost")
        << QStringList{"x|Gem Flash", "y|Gem Mini"} << "auto" << "cost" << "x";
    // "fast" with "balanced" scores -1, closer to 1 than -2 and farther than 1.
    QTest::newRow("fast balanced scores -1")
        << QStringList{"lite|Lite Flash", "fb|Fast Balanced"} << "auto" << "balanced" << "fb";
    // Balanced measures the distance to 1: "Fast Balanced" at -1 is 2 away and Sonnet at 1 is 0
    // away, so the later entry wins. In the row before, -2 is 3 away and loses to -1.
    QTest::newRow("fast balanced below sonnet")
        << QStringList{"fb|Fast Balanced", "s|Sonnet"} << "auto" << "balanced" << "s";
    // The name takes part in the score, and no word boundaries count.
    QTest::newRow("pro inside improved")
        << QStringList{"s|Sonnet", "x|Improved"} << "auto" << "intelligence" << "x";
    // These entries have no display name, so the match on "pro" must come from the id.
    QTest::newRow("pro inside provider id")
        << QStringList{"sonnet", "provider-model"} << "auto" << "intelligence"
        << "provider-model";
}

void TestModelSelection::resolveWireModel()
{
    QFETCH(QStringList, models);
    QFETCH(QString, id);
    QFETCH(QString, optimizeFor);
    QFETCH(QString, wire);
    QCOMPARE(ModelSelection::resolveWireModel(id, catalog(models), optimizeFor), wire);
}

void TestModelSelection::effectiveWireModel_data()
{
    QTest::addColumn<QString>("wireModel");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("optimizeFor");
    QTest::addColumn<QString>("expected");
    // An explicit wire model wins over the selection and is not looked up in the catalog; it is
    // only trimmed.
    QTest::newRow("explicit wire model untouched") << " not-in-catalog " << "b" << "" << "not-in-catalog";
    QTest::newRow("AUTO and empty selection")
        << "AUTO" << "" << "intelligence" << "claude-opus";
    // An empty wire model hands the decision to the selected id, and as that id is in the catalog,
    // the cost goal has no say.
    QTest::newRow("empty wire, selected id") << "" << " claude-sonnet " << "cost" << "claude-sonnet";
    QTest::newRow("empty wire, selection missing") << "" << "gone" << "cost" << "gem-flash";
    QTest::newRow("blank wire, auto selection") << "  " << "auto" << "cost" << "gem-flash";
}

void TestModelSelection::effectiveWireModel()
{
    QFETCH(QString, wireModel);
    QFETCH(QString, selected);
    QFETCH(QString, optimizeFor);
    QFETCH(QString, expected);
    // The whole catalog counts, whatever the enabled list says.
    ModelCatalog::instance()->setModels(catalog(kTiers));
    QCOMPARE(ModelSelection::effectiveWireModel(wireModel, selected, optimizeFor), expected);
    // The instance is shared by the whole process, so its list is emptied again once the
    // comparison is done.
    ModelCatalog::instance()->setModels({});
}

void TestModelSelection::triggerLabel_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QString>("label");
    // A name that already ends in "Fast" does not get the word twice.
    QTest::newRow("name with fast on") << "m" << "Swift Fast" << true << "Swift Fast";
    // With fast off the suffix is removed, so the label never claims a mode that is not on.
    QTest::newRow("name with fast off") << "m" << "Swift Fast" << false << "Swift";
    // The suffix is found in any case and written back as "Fast": " Swift FAST " is trimmed, cut
    // to "Swift" and extended again.
    QTest::newRow("suffix any case") << "m" << " Swift FAST " << true << "Swift Fast";
    QTest::newRow("plain name, fast") << "m" << "Swift" << true << "Swift Fast";
    QTest::newRow("plain name, not fast") << "m" << "Swift" << false << "Swift";
    QTest::newRow("blank name gives the id") << " m-1 " << "  " << true << "m-1 Fast";
    // For the automatic id both the name and the fast flag are ignored.
    QTest::newRow("automatic id") << " AUTO " << "Anything" << true << "Auto";
}

void TestModelSelection::triggerLabel()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, fast);
    QFETCH(QString, label);
    QCOMPARE(ModelSelection::triggerLabel(id, name, fast), label);
}

void TestModelSelection::triggerLabelFromSettings_data()
{
    QTest::addColumn<bool>("withSettings");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    // "b" has its fast flag stored false in the settings.
    QTest::newRow("null settings count as fast") << false << "b" << "Model B Fast";
    QTest::newRow("stored false") << true << "b" << "Model B";
    QTest::newRow("nothing stored is fast") << true << "a" << "Model A Fast";
    // An id without a catalog entry has no name to show, so the id itself becomes the label, and
    // the fast default still applies.
    QTest::newRow("id not in catalog") << true << "zeta" << "zeta Fast";
    QTest::newRow("automatic id") << true << "auto" << "Auto";
}

void TestModelSelection::triggerLabelFromSettings()
{
    QFETCH(bool, withSettings);
    QFETCH(QString, id);
    QFETCH(QString, label);
    // Declared before the settings pointer, so the settings object is destroyed first, while the
    // directory object still exists.
    TestSupport::TempWorkspace dir;
    QVERIFY(dir.isValid());
    // The variable is set before AppSettings is constructed, so the object is created with the
    // temporary path already in place.
    qputenv("VORLIX_SETTINGS_INI", dir.path(QStringLiteral("settings.ini")).toUtf8());
    // Stays null when the row asks for no settings, and get() then passes that null pointer to
    // triggerLabel.
    std::unique_ptr<AppSettings> settings;
    if (withSettings) {
        settings = std::make_unique<AppSettings>();
        // Only "b" gets a stored flag; "a" and "zeta" show what happens when nothing is stored.
        settings->setModelFast(QStringLiteral("b"), false);
    }
    QCOMPARE(ModelSelection::triggerLabel(settings.get(), id, catalog(kAB)), label);
}

void TestModelSelection::cycleEffort_data()
{
    QTest::addColumn<QString>("effort");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    QTest::newRow("xhigh +1") << "xhigh" << 1 << "low";
    // Unknown text first becomes high, at index 2 of the four levels, so one step leads to xhigh
    // at index 3.
    QTest::newRow("unknown +1") << "whatever" << 1 << "xhigh";
    QTest::newRow("low -1") << "low" << -1 << "xhigh";
    // Index 0 minus 5 is -5, which has to wrap to 3. The C++ remainder of -5 by 4 is -1, so a
    // plain % would not give a valid index.
    QTest::newRow("low -5") << "low" << -5 << "xhigh";
    // Medium is index 1; 1 + 6 is 7, and 7 modulo 4 is 3, which is xhigh.
    QTest::newRow("medium +6") << " MEDIUM " << 6 << "xhigh";
    // A step of 0 still normalizes the text, so "extra" comes back as high.
    QTest::newRow("high 0") << "extra" << 0 << "high";
}

void TestModelSelection::cycleEffort()
{
    QFETCH(QString, effort);
    QFETCH(int, step);
    QFETCH(QString, expected);
    QCOMPARE(ModelSelection::cycleEffort(effort, step), expected);
}

void TestModelSelection::cycleModel_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");
    // The ring is "auto" followed by the catalog ids, here auto, a, b at positions 0 to 2.
    QTest::newRow("auto +1") << kAB << "auto" << 1 << "a";
    QTest::newRow("b +1 wraps to auto") << kAB << "b" << 1 << "auto";
    // An id outside the ring counts as position 0, so one step back wraps to the last model.
    QTest::newRow("unknown -1") << kAB << "x" << -1 << "b";
    // The current id is compared as it stands. " a " is therefore unknown and steps from auto to
    // "a"; if it were trimmed, the result would be "b".
    QTest::newRow("exact, untrimmed") << kAB << " a " << 1 << "a";
    // Position 0 minus 4 is -4, which wraps to 2 in a ring of three.
    QTest::newRow("auto -4") << kAB << "auto" << -4 << "b";
    // The second "a" is left out of the ring, so the step after "b" is auto. Were it kept, the
    // result would be "a" and cycling could get stuck between the two.
    QTest::newRow("repeat skipped") << QStringList{"a", "b", "a"} << "b" << 1 << "auto";
    QTest::newRow("repeat skipped, back") << QStringList{"a", "a", "b"} << "auto" << -1 << "b";
    // With no models the ring holds only auto, so every step ends there.
    QTest::newRow("empty catalog") << QStringList() << "a" << 3 << "auto";
}

void TestModelSelection::cycleModel()
{
    QFETCH(QStringList, models);
    QFETCH(QString, current);
    QFETCH(int, step);
    QFETCH(QString, expected);
    QCOMPARE(ModelSelection::cycleModel(current, catalog(models), step), expected);
}

void TestModelSelection::toggleEnabledIds_data()
{
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("expected");
    // The empty list is first spelled out as a, b, c, because an id can only be removed from a
    // written list.
    QTest::newRow("B off from all") << kABC << QStringList() << "b" << false
                                    << QStringList{"a", "c"};
    // As soon as every model is on, the list goes back to empty, the stored form of "all".
    QTest::newRow("B back on gives all") << kABC << QStringList{"a", "c"} << "b" << true
                                         << QStringList();
    // A newly enabled id goes to the end and is not sorted into catalog order; it is trimmed
    // before it is stored.
    QTest::newRow("on appends") << kABC << QStringList{"c"} << " a " << true
                                << QStringList{"c", "a"};
    // A blank id changes nothing, so even the stale "x" stays in the list.
    QTest::newRow("blank id") << kABC << QStringList{"a", "x"} << "  " << false
                              << QStringList{"a", "x"};
    // An id the catalog lacks also returns the list untouched, with "x" still in it.
    QTest::newRow("id not in catalog") << kABC << QStringList{"a", "x"} << "y" << true
                                       << QStringList{"a", "x"};
    QTest::newRow("other case is not in catalog") << kABC << QStringList{"a"} << "B" << true
                                                  << QStringList{"a"};
    // A toggle of a known id drops stale ids even when it has nothing else to do: "b" was already
    // off, yet "x" goes.
    QTest::newRow("stale ids dropped") << kABC << QStringList{"x", "a"} << "b" << false
                                       << QStringList{"a"};
    QTest::newRow("repeats kept once") << kABC << QStringList{"a", "a", "c"} << "b" << false
                                       << QStringList{"a", "c"};
    // The last enabled model stays on.
    QTest::newRow("last one stays") << kAB << QStringList{"a"} << "a" << false
                                    << QStringList{"a"};
    // Here the empty list stands for the single model "a". Turning it off would leave no model, so
    // the list stays empty and keeps its meaning of "all".
    QTest::newRow("only model stays") << QStringList{"a"} << QStringList() << "a" << false
                                      << QStringList();
    // Distinct ids are what count: with a and b on, the three entries are all covered and the list
    // collapses to empty.
    QTest::newRow("repeated catalog id, all on")
        << QStringList{"a", "b", "a"} << QStringList{"a"} << "b" << true << QStringList();
}

void TestModelSelection::toggleEnabledIds()
{
    QFETCH(QStringList, models);
    QFETCH(QStringList, enabled);
    QFETCH(QString, id);
    QFETCH(bool, on);
    QFETCH(QStringList, expected);
    QCOMPARE(ModelSelection::toggleEnabledIds(catalog(models), enabled, id, on), expected);
}

QTEST_GUILESS_MAIN(TestModelSelection)
#include "tst_modelselection.moc"
