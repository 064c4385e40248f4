// The preference panels: cards under section titles in catalog order, one editor per type
// with its limits, the account suffix, writes from each editor, the writing panel kept while
// the others rebuild, and the filter. Most cases run over a small table put in place of the
// catalog; the models tab runs over the real one.

#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"
#include "ui/settings/SettingsPrefsPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include <cstdlib>

// The file's own text of a key, past the settings' checks: how a hand edit or a newer
// build leaves a value.
struct RawSettings : AppSettings
{
    // Stores a text under a storage key without going through setPreference. The key is the
    // resolved storage key of a row, not its id.
    static void write(AppSettings &settings, const QString &key, const QString &text)
    {
        // Naming the member through the derived class gives access to it even when it is
        // protected. The pointer still has the type of the class that declares the member, so it
        // can be applied to a plain AppSettings; no RawSettings object is ever made.
        const auto put = &RawSettings::writeValue;
        (settings.*put)(key, text);
    }
    static QString read(const AppSettings &settings, const QString &key)
    {
        // The same access as in write. The empty QVariant is the default passed for the key, so a
        // null result is turned into an empty string rather than into the row's default value.
        const auto get = &RawSettings::readValue;
        return (settings.*get)(key, QVariant()).toString();
    }
};

namespace {

// Builds one catalog row from literals, so that the table below stays readable. Option labels are
// not set here, which is why the choice box of a small-table enum shows the option values
// themselves.
PreferenceDef row(const char *id, const char *tab, const char *section, const char *label,
                  const char *description, int type, const QVariant &value,
                  PreferenceDef::Scope scope = PreferenceDef::Local, QStringList options = {})
{
    PreferenceDef def;
    def.id = QString::fromLatin1(id);
    def.tab = QString::fromLatin1(tab);
    def.section = QString::fromLatin1(section);
    def.label = QString::fromLatin1(label);
    def.description = QString::fromLatin1(description);
    // The type arrives as a plain int and is cast unchecked. That lets the table hold a row of
    // type 9, which stands for a kind of value the panel has no editor for.
    def.type = PreferenceDef::Type(type);
    def.scope = scope;
    def.defaultValue = value;
    def.options = options;
    return def;
}

// The tab name keeps the cases apart: a panel is built for one tab and shows that tab's rows
// alone. Row order, labels and defaults are all repeated in the expected values of the cases, so a
// change here has to be carried over there. Ids have to stay unique, since rows are looked up by
// id.
QList<PreferenceDef> smallCatalog()
{
    using P = PreferenceDef;
    return {
        // Sections A, A, B; and runs that come back to a section.
        row("x1", "order", "A", "First", "", P::Bool, false),
        row("x2", "order", "A", "Second", "", P::Bool, false),
        row("x3", "order", "B", "Third", "", P::Bool, false),
        row("r1", "runs", "A", "One", "", P::Bool, false),
        row("r2", "runs", "B", "Two", "", P::Bool, false),
        row("r3", "runs", "A", "Three", "", P::Bool, false),
        // One row of every type, an account row without description and an unknown type.
        row("t_bool", "types", "Kinds", "A switch", "Bool row", P::Bool, false),
        row("t_int", "types", "Kinds", "A count", "Int row", P::Int, 5),
        row("t_double", "types", "Kinds", "A factor", "Double row", P::Double, 1.0),
        row("t_string", "types", "Kinds", "A name", "String row", P::String, QStringLiteral("hello")),
        row("t_enum", "types", "Kinds", "A choice", "Enum row", P::Enum, QStringLiteral("one"),
            P::Local, {QStringLiteral("one"), QStringLiteral("two")}),
        row("t_list", "types", "Kinds", "Some entries", "List row", P::List, QStringList()),
        row("t_account", "types", "Kinds", "Synced", "", P::Bool, true, P::Account),
        row("t_odd", "types", "Kinds", "Odd", "Unknown type", 9, QVariant()),
        // An enum whose default is none of its options.
        row("t_stray", "stray", "Kinds", "Stray", "", P::Enum, QStringLiteral("zzz"), P::Local,
            {QStringLiteral("p"), QStringLiteral("q")}),
        // For the filter: label, id, description and section each match on their own.
        row("f_one", "filter", "Window", "Zoom level", "How large text is", P::Int, 1),
        row("f_two", "filter", "Window", "Title style", "Native or custom", P::Bool, false),
        row("f_three", "filter", "Privacy", "Telemetry", "Send usage data", P::Bool, false),
        row("f_four", "filter", "Privacy", "Cloud option", "Kept online", P::Bool, false, P::Account),
    };
}

// The small table takes the catalog's place while it lives.
struct SmallCatalog
{
    // Has to be created before a panel that should show these rows, and before a lookup of one of
    // their ids, because both read the catalog that is in force at that moment.
    explicit SmallCatalog(const QList<PreferenceDef> &rows = smallCatalog())
    {
        UserPreferences::overrideCatalogForTests(rows);
    }
    // Goes back to the built-in catalog, not to the table that was in force before. With two of
    // these nested, the end of the inner one already brings the built-in rows back.
    ~SmallCatalog() { UserPreferences::restoreBuiltInCatalog(); }
    // A copy would restore the built-in catalog when it died, while the first object was still
    // meant to hold the small table in place.
    SmallCatalog(const SmallCatalog &) = delete;
    SmallCatalog &operator=(const SmallCatalog &) = delete;
};

// "T:<section>" for a title and "C:<id>" for a card, in layout order.
QStringList layoutOrder(SettingsPrefsPanel &panel)
{
    // Hidden widgets are listed too, so the result tells what was built and in which order, not
    // what a filter leaves. The filter cases rely on this to show that a title is hidden and not
    // removed.
    QStringList order;
    QLayout *layout = panel.layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Relies on the panel's layout holding widgets alone; a spacer or a nested layout would
        // give a null widget here.
        QWidget *widget = layout->itemAt(i)->widget();
        if (widget->objectName() == QLatin1String("settingsCardTitle"))
            order << QStringLiteral("T:") + qobject_cast<QLabel *>(widget)->text();
        else if (widget->objectName() == QLatin1String("settingsCard"))
            order << QStringLiteral("C:") + widget->findChild<QLabel *>(QStringLiteral("settingsFieldLabel"))->text();
    }
    return order;
}

// Finds a card by the label it shows, so under a translator the translated text has to be passed.
// A card hidden by the filter is found as well. The pointer is good until the panel rebuilds,
// after which the card has to be looked up again.
QFrame *cardOf(SettingsPrefsPanel &panel, const QString &label)
{
    const QList<QFrame *> cards = panel.findChildren<QFrame *>(QStringLiteral("settingsCard"));
    for (QFrame *card : cards) {
        // Cards a rebuild took out wait for deletion outside the layout.
        auto *name = card->findChild<QLabel *>(QStringLiteral("settingsFieldLabel"));
        if (name && name->text() == label && panel.layout()->indexOf(card) >= 0)
            return card;
    }
    // No card with that label: cases that doubt its presence check for null before they use the
    // result.
    return nullptr;
}

// Lists the cards the filter leaves, in layout order. It works for a panel that was never shown,
// because it does not ask whether anything is on screen.
QStringList shownLabels(SettingsPrefsPanel &panel)
{
    QStringList labels;
    QLayout *layout = panel.layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *widget = layout->itemAt(i)->widget();
        // isHidden asks about the card itself. isVisible would be false for all cards of a panel
        // that is not on screen, and the list would come out empty.
        if (widget->objectName() == QLatin1String("settingsCard") && !widget->isHidden())
            labels << widget->findChild<QLabel *>(QStringLiteral("settingsFieldLabel"))->text();
    }
    return labels;
}

// Looks the ids up in the catalog in force and passes over unknown ones, so for the small table's
// ids a SmallCatalog has to be alive around the call.
void clearStored(const QStringList &ids)
{
    // Writing the default back leaves the row as a fresh file has it.
    for (const QString &id : ids) {
        if (const PreferenceDef *def = UserPreferences::find(id))
            UiTestKit::settings()->setPreference(id, def->defaultValue);
    }
}

// Marks every text of the catalog and the panel, as a translation would replace it.
class CatalogTranslator : public QTranslator
{
public:
    // Puts "tr:" before the source text, so "Zoom level" becomes "tr:Zoom level". A text that
    // skipped translation shows up by its missing mark.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string tells Qt that this translator has nothing for the text, so Qt's own
        // strings and other contexts keep their wording.
        if (qstrcmp(context, "PreferenceCatalog") != 0 && qstrcmp(context, "SettingsPrefsPanel") != 0)
            return QString();
        return QStringLiteral("tr:") + QString::fromUtf8(sourceText);
    }
    // No translation file is loaded, so the base class would report itself empty, and
    // installTranslator returns false for an empty translator. The case that installs this one
    // checks that return value.
    bool isEmpty() const override { return false; }
};

} // namespace

// The cases share the settings object of UiTestKit, so a value written by one would still be there
// in the next. init resets the rows of the small table; the cases that write to rows of the real
// catalog put the default back at their end.
class TestPrefsPanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row, not just once per slot. The rows therefore start
    // from their defaults even after the row before has written to them.
    void init()
    {
        // Lives for this call alone: it lets clearStored find the small table's ids, and
        // afterwards the slot chooses for itself between that table and the real catalog.
        SmallCatalog table;
        clearStored({"t_bool", "t_int", "t_double", "t_string", "t_enum", "t_list", "t_account",
                     "f_one"});
    }

    void titlesMarkRunsOfSections_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("A, A, B") << "order" << QStringList{"T:A", "C:First", "C:Second", "T:B", "C:Third"};
        // A section that comes back gets a second title. The panel starts a title wherever the
        // section differs from the row before, and does not gather all rows of "A" under one
        // heading.
        QTest::newRow("A, B, A") << "runs" << QStringList{"T:A", "C:One", "T:B", "C:Two", "T:A", "C:Three"};
    }
    void titlesMarkRunsOfSections()
    {
        QFETCH(QString, tab);
        QFETCH(QStringList, order);
        SmallCatalog table;
        SettingsPrefsPanel panel(tab, UiTestKit::settings());
        QCOMPARE(layoutOrder(panel), order);
    }

    // The page edits these two with its own model controls, whichever tab holds them.
    void pageControlsAreLeftOut_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("id");
        QTest::newRow("models: enabled_models") << "models" << "enabled_models";
        QTest::newRow("agents: default_model") << "agents" << "default_model";
    }
    void pageControlsAreLeftOut()
    {
        QFETCH(QString, tab);
        QFETCH(QString, id);
        const QStringList ids = UserPreferences::idsForTab(tab);
        // Makes sure that the row really belongs to this tab. Without it the case would also pass
        // when the row had moved elsewhere and there was nothing to leave out.
        QVERIFY(ids.contains(id));
        SettingsPrefsPanel panel(tab, UiTestKit::settings());
        QStringList labels;
        for (const QString &each : ids) {
            if (each != QLatin1String("default_model") && each != QLatin1String("enabled_models"))
                labels << UserPreferences::find(each)->label;
        }
        // Compares the whole list in catalog order, so a card too many, one missing or two swapped
        // all fail, not just the presence of the left-out row.
        QCOMPARE(shownLabels(panel), labels);
        // Adds that no other row of the tab carries the same label as the one left out.
        QVERIFY(!shownLabels(panel).contains(UserPreferences::find(id)->label));
    }

    void everyRealTabBuildsACardPerRow_data()
    {
        // The tabs are named by hand, so a new tab is covered once it is added to this list.
        QTest::addColumn<QString>("tab");
        for (const char *tab : {"general", "appearance", "agents", "tab", "models", "indexing", "git",
                                "network", "beta"})
            QTest::newRow(tab) << QString::fromLatin1(tab);
    }
    void everyRealTabBuildsACardPerRow()
    {
        QFETCH(QString, tab);
        SettingsPrefsPanel panel(tab, UiTestKit::settings());
        QStringList ids = UserPreferences::idsForTab(tab);
        ids.removeAll(QStringLiteral("default_model"));
        ids.removeAll(QStringLiteral("enabled_models"));
        // A misspelt or empty tab would give 0 rows and 0 cards, and the comparison below would
        // pass without testing anything.
        QVERIFY(!ids.isEmpty());
        // No filter is set, so the match count is the number of cards built.
        QCOMPARE(panel.visibleMatchCount(), int(ids.size()));
    }

    // A closed set is a choice of labels, never a field of raw values: each option of every
    // enum row of the real catalog has a label a person reads, and the box stores the value.
    void closedSetsAreChoicesOfLabels_data()
    {
        QTest::addColumn<QString>("id");
        // Walks the built-in catalog, as no SmallCatalog is alive here. A new enum row gets its
        // own test run without a change to this file.
        for (const PreferenceDef &def : UserPreferences::catalog()) {
            if (def.type == PreferenceDef::Enum)
                QTest::newRow(qPrintable(def.id)) << def.id;
        }
    }
    void closedSetsAreChoicesOfLabels()
    {
        QFETCH(QString, id);
        const PreferenceDef *def = UserPreferences::find(id);
        // Has to come before the loop, which reads labels by the index of an option; a shorter
        // label list would be read past its end.
        QCOMPARE(def->optionLabels.size(), def->options.size());
        AppSettings *settings = UiTestKit::settings();
        SettingsPrefsPanel panel(def->tab, settings);
        QFrame *card = cardOf(panel, def->label);
        QVERIFY(card);
        // The search goes through all levels, so it rules out an editable combo box too, which
        // carries a line edit inside.
        QVERIFY(!card->findChild<QLineEdit *>());
        auto *box = card->findChild<QComboBox *>(QStringLiteral("settingsChoice"));
        QVERIFY(box);
        // Exactly the known options: a stored value outside them would have added an entry for
        // itself.
        QCOMPARE(box->count(), int(def->options.size()));
        for (int i = 0; i < box->count(); ++i) {
            QCOMPARE(box->itemData(i).toString(), def->options.at(i));
            QCOMPARE(box->itemText(i), def->optionLabels.at(i));
            // "no_training", "send_now", "default_allowlist": a stored word is no label.
            QVERIFY2(!box->itemText(i).contains(QLatin1Char('_')), qPrintable(box->itemText(i)));
        }
        QCOMPARE(box->currentData().toString(), settings->preference(id).toString());
        // The next option, wrapping at the end: with three options and the last one current, (2 +
        // 1) % 3 gives 0. Given two or more options this is always a real change, whatever was
        // stored.
        const int other = (box->currentIndex() + 1) % box->count();
        box->setCurrentIndex(other);
        QCOMPARE(settings->preference(id).toString(), def->options.at(other));
        // init knows the small table's ids alone, so the real row is put back here for the cases
        // that follow.
        settings->setPreference(id, def->defaultValue);
    }

    // A value a newer build or a hand edit stored stays stored and shown until the user
    // picks another; the program meanwhile reads it as the fallback.
    void unknownStoredChoiceStaysShownAndStored()
    {
        AppSettings *settings = UiTestKit::settings();
        const QString id = QStringLiteral("conversation_density");
        const PreferenceDef *def = UserPreferences::find(id);
        // Written past setPreference, under the row's storage key, and before the panel is built,
        // so that the box meets the odd value when it first reads its setting.
        RawSettings::write(*settings, UserPreferences::resolvedStorageKey(*def), QStringLiteral("roomy"));
        // Starts after the raw write and before the panel exists, so the count of 0 below covers
        // exactly what building the panel does.
        QSignalSpy changes(settings, &AppSettings::preferenceChanged);
        SettingsPrefsPanel panel(def->tab, settings);
        auto *box = cardOf(panel, def->label)->findChild<QComboBox *>(QStringLiteral("settingsChoice"));
        QVERIFY(box);
        QCOMPARE(box->currentText(), QStringLiteral("(unknown: roomy)"));
        // One entry more than the options: three options would give four. It stands for the stored
        // value and is the current one.
        QCOMPARE(box->count(), int(def->options.size()) + 1);
        QCOMPARE(changes.count(), 0);
        // Two reads of one setting that differ: the raw read still gives "roomy", while
        // preference() answers with the row's default. Showing the value has neither replaced nor
        // corrected it.
        QCOMPARE(RawSettings::read(*settings, UserPreferences::resolvedStorageKey(*def)), QStringLiteral("roomy"));
        QCOMPARE(settings->preference(id).toString(), def->defaultValue.toString());
        // Index 1 has to mean the second known option, so the extra entry may not sit in front of
        // it.
        box->setCurrentIndex(1);
        QCOMPARE(settings->preference(id).toString(), def->options.at(1));
        QCOMPARE(RawSettings::read(*settings, UserPreferences::resolvedStorageKey(*def)), def->options.at(1));
        // Once replaced, the old value is no longer offered.
        QCOMPARE(box->count(), int(def->options.size()));
        settings->setPreference(id, def->defaultValue);
    }

    // The numeric columns count for the two spin box rows. The others carry zeros, which are not
    // compared, since the card then has no spin box to find.
    void editorPerType_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("editorClass");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::newRow("bool") << "A switch" << "QCheckBox" << 0.0 << 0.0 << 0.0 << 0;
        QTest::newRow("int") << "A count" << "QSpinBox" << 0.0 << 100000000.0 << 1.0 << 0;
        QTest::newRow("double") << "A factor" << "QDoubleSpinBox" << 0.5 << 3.0 << 0.05 << 2;
        QTest::newRow("string") << "A name" << "QLineEdit" << 0.0 << 0.0 << 0.0 << 0;
        // The enum editor is a subclass of QComboBox with its own meta object, so its class name
        // differs, while findChild for QComboBox still finds it.
        QTest::newRow("enum") << "A choice" << "ChoiceBox" << 0.0 << 0.0 << 0.0 << 0;
        QTest::newRow("list") << "Some entries" << "QPlainTextEdit" << 0.0 << 0.0 << 0.0 << 0;
        // An empty class name stands for no editor: the row still gets its card and label.
        QTest::newRow("unknown type") << "Odd" << "" << 0.0 << 0.0 << 0.0 << 0;
    }
    void editorPerType()
    {
        QFETCH(QString, label);
        QFETCH(QString, editorClass);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(double, step);
        QFETCH(int, decimals);
        SmallCatalog table;
        SettingsPrefsPanel panel(QStringLiteral("types"), UiTestKit::settings());
        QFrame *card = cardOf(panel, label);
        QVERIFY(card);
        QStringList editors;
        // Direct children only, because a spin box or a text edit has widgets of its own inside,
        // which would be counted as further editors.
        for (QWidget *child : card->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QLabel *>(child))
                editors << QString::fromLatin1(child->metaObject()->className());
        }
        // Demands one editor and no other. The empty case is handled apart because a list holding
        // one empty string is not equal to an empty list.
        QCOMPARE(editors, editorClass.isEmpty() ? QStringList() : QStringList{editorClass});
        // QSpinBox and QDoubleSpinBox are separate classes under QAbstractSpinBox, so one card
        // enters at most one of these two blocks. The integer limits are converted to double to
        // share the columns.
        if (auto *spin = card->findChild<QSpinBox *>()) {
            QCOMPARE(double(spin->minimum()), minimum);
            QCOMPARE(double(spin->maximum()), maximum);
            QCOMPARE(double(spin->singleStep()), step);
        }
        if (auto *spin = card->findChild<QDoubleSpinBox *>()) {
            QCOMPARE(spin->minimum(), minimum);
            QCOMPARE(spin->maximum(), maximum);
            QCOMPARE(spin->singleStep(), step);
            QCOMPARE(spin->decimals(), decimals);
        }
        if (auto *list = card->findChild<QPlainTextEdit *>()) {
            QCOMPARE(list->placeholderText(), QStringLiteral("One entry per line"));
            QCOMPARE(list->minimumHeight(), 72);
        }
        if (auto *box = card->findChild<QComboBox *>()) {
            QCOMPARE(box->count(), 2);
            // The small table gives no option labels, so the text falls back to the value and both
            // are "two".
            QCOMPARE(box->itemText(1), QStringLiteral("two"));
            QCOMPARE(box->itemData(1).toString(), QStringLiteral("two"));
        }
    }

    void accountRowSaysItSyncs()
    {
        SmallCatalog table;
        SettingsPrefsPanel panel(QStringLiteral("types"), UiTestKit::settings());
        QFrame *card = cardOf(panel, QStringLiteral("Synced"));
        QVERIFY(card);
        // This row has no description, so the note consists of the suffix alone, with its leading
        // separator kept. The local row checked next shows its description without a suffix.
        QCOMPARE(card->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text(),
                 QStringLiteral(" · synced to account"));
        QCOMPARE(cardOf(panel, QStringLiteral("A switch"))->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text(),
                 QStringLiteral("Bool row"));
    }

    void nullSettingsGiveTitlesOnly()
    {
        SmallCatalog table;
        SettingsPrefsPanel panel(QStringLiteral("order"), nullptr);
        // Without settings there is nothing to edit, so the cards are left out, but the section
        // titles are still built and the match count is 0.
        QCOMPARE(layoutOrder(panel), (QStringList{"T:A", "T:B"}));
        QCOMPARE(panel.visibleMatchCount(), 0);
    }

    // A stored value the editor cannot hold shows the nearest it can, and nothing is written
    // until the user changes it.
    void valuesOutsideTheEditorShowClamped_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        // The limits are those of editorPerType: 0 to 100000000 for whole numbers and 0.50 to 3.00
        // for factors. So -5 shows as 0, and 7.25 as 3.00.
        QTest::newRow("int below") << "t_int" << QVariant(-5) << "0";
        QTest::newRow("int above") << "t_int" << QVariant(500000000) << "100000000";
        QTest::newRow("double below") << "t_double" << QVariant(0.1) << "0.50";
        QTest::newRow("double above") << "t_double" << QVariant(7.25) << "3.00";
        // Unknown to this build: shown as it is stored, not replaced by the first option.
        QTest::newRow("enum default outside options") << "t_stray" << QVariant() << "(unknown: zzz)";
    }
    void valuesOutsideTheEditorShowClamped()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        // An invalid variant means that nothing is stored for the row. The stray enum needs
        // nothing, because its own default "zzz" is already outside its options.
        if (stored.isValid())
            settings->setPreference(id, stored);
        // Read back after storing, so the final comparison asks whether the panel changed the
        // setting, not what setPreference made of the value.
        const QVariant before = settings->preference(id);
        const PreferenceDef *def = UserPreferences::find(id);
        QSignalSpy changes(settings, &AppSettings::preferenceChanged);
        SettingsPrefsPanel panel(def->tab, settings);
        QFrame *card = cardOf(panel, def->label);
        QVERIFY(card);
        QString text;
        // The common base serves both kinds of spin box. text() includes the fixed decimals, hence
        // "0.50" and not "0.5".
        if (auto *spin = card->findChild<QAbstractSpinBox *>())
            text = spin->text();
        else if (auto *box = card->findChild<QComboBox *>())
            text = box->currentText();
        QCOMPARE(text, shown);
        // Filling an editor changes its value just as a user would. If that reached the settings,
        // the clamped number would overwrite the stored one as soon as the panel opened.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(settings->preference(id), before);
    }

    void editorsWriteTheirType_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("expected");
        // Each expected value differs from the row's default (false, 5, 1.0, "one"), which init
        // has put back. Otherwise the edit would change nothing and no signal would come.
        QTest::newRow("bool") << "t_bool" << QVariant(true);
        QTest::newRow("int") << "t_int" << QVariant(42);
        QTest::newRow("double") << "t_double" << QVariant(1.25);
        QTest::newRow("enum") << "t_enum" << QVariant(QStringLiteral("two"));
    }
    void editorsWriteTheirType()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, expected);
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        SettingsPrefsPanel panel(QStringLiteral("types"), settings);
        QFrame *card = cardOf(panel, UserPreferences::find(id)->label);
        QSignalSpy changes(settings, &AppSettings::preferenceChanged);
        // Acts on whichever editor the card holds. The values set here, 42, 1.25 and index 1, have
        // to agree with the expected ones in the data function.
        if (auto *box = card->findChild<QCheckBox *>())
            box->click();
        else if (auto *spin = card->findChild<QSpinBox *>())
            spin->setValue(42);
        else if (auto *spin = card->findChild<QDoubleSpinBox *>())
            spin->setValue(1.25);
        else if (auto *combo = card->findChild<QComboBox *>())
            combo->setCurrentIndex(1);
        QCOMPARE(settings->preference(id), expected);
        // One edit gives one change. A second signal would mean that the editor had been refreshed
        // from the settings and had written its value again.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toString(), id);
    }

    // Steps add up in binary; what is stored is the step the box shows.
    void steppedFactorIsStoredOnItsStep_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("stored");
        // Five steps of 0.05 down from 1.00 end at 0.75, but adding them up in binary can give
        // 0.7499999999999998. All rows stay between 0.5 and 3.0, so the limits do not stop a step.
        QTest::newRow("1.00 down five") << 1.0 << -5 << 0.75;
        QTest::newRow("1.00 down seven") << 1.0 << -7 << 0.65;
        QTest::newRow("1.00 up three") << 1.0 << 3 << 1.15;
        QTest::newRow("2.00 down nine") << 2.0 << -9 << 1.55;
    }
    void steppedFactorIsStoredOnItsStep()
    {
        QFETCH(double, start);
        QFETCH(int, steps);
        QFETCH(double, stored);
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        // Stored before the panel is built, so the box opens on the start value and the steps
        // count from there.
        settings->setPreference(QStringLiteral("t_double"), start);
        SettingsPrefsPanel panel(QStringLiteral("types"), settings);
        auto *spin = cardOf(panel, QStringLiteral("A factor"))->findChild<QDoubleSpinBox *>();
        QVERIFY(spin);
        // One step at a time, as the arrow keys and the wheel go.
        for (int i = 0; i < std::abs(steps); ++i)
            spin->stepBy(steps > 0 ? 1 : -1);
        // Exact: a fuzzy compare would take 0.7499999999999998 for 0.75.
        const auto exact = [](double v) { return QString::number(v, 'g', 17); };
        // 17 significant digits tell any two doubles apart, so equal texts mean equal numbers.
        QCOMPARE(exact(settings->preference(QStringLiteral("t_double")).toDouble()), exact(stored));
        // The box has to hold the rounded value as well; otherwise the next step would start from
        // the error of the last one.
        QCOMPARE(exact(spin->value()), exact(stored));
    }

    void listEditorWritesOnEveryEditAndKeepsBlankLines()
    {
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        SettingsPrefsPanel panel(QStringLiteral("types"), settings);
        auto *edit = cardOf(panel, QStringLiteral("Some entries"))->findChild<QPlainTextEdit *>();
        QSignalSpy changes(settings, &AppSettings::preferenceChanged);
        // The list is stored while typing, without leaving the field or pressing a key to confirm.
        QTest::keyClicks(edit, QStringLiteral("alpha"));
        QCOMPARE(settings->preference(QStringLiteral("t_list")).toStringList(), QStringList{"alpha"});
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("  "));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("beta"));
        // The line of two spaces is dropped from the stored list, yet the text below still has it.
        // Reloading the editor from the stored list would take away the line the user is just
        // typing on.
        QCOMPARE(settings->preference(QStringLiteral("t_list")).toStringList(), (QStringList{"alpha", "beta"}));
        QCOMPARE(edit->toPlainText(), QStringLiteral("alpha\n  \nbeta"));
        // Each letter changed the list; the line feeds and the blank line did not.
        QCOMPARE(changes.count(), 9);
    }

    // Unlike the list, the string field writes when editing ends: on loss of focus or on Return.
    void clearedStringFieldStoresEmptyText()
    {
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        // Focus can move only inside an active window, so the panel sits in a host that is shown,
        // with a second field to take the focus away.
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *panel = new SettingsPrefsPanel(QStringLiteral("types"), settings, &host);
        auto *other = new QLineEdit(&host);
        column->addWidget(panel);
        column->addWidget(other);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        auto *edit = cardOf(*panel, QStringLiteral("A name"))->findChild<QLineEdit *>();
        QCOMPARE(edit->text(), QStringLiteral("hello"));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // The field is already empty here, but the setting still has the old text because the
        // field has not been left.
        QCOMPARE(settings->preference(QStringLiteral("t_string")).toString(), QStringLiteral("hello"));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        // Empty text is a value of its own and does not bring back the default "hello".
        QCOMPARE(settings->preference(QStringLiteral("t_string")), QVariant(QString()));
        // Stored as typed, blanks included.
        edit->setText(QStringLiteral("  padded "));
        // The focus is on the other field, but the key is sent straight to this one, and Return
        // ends the edit there.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(settings->preference(QStringLiteral("t_string")).toString(), QStringLiteral("  padded "));
    }

    // Three panels share one settings object: the one being typed in, one with the same rows, and
    // one for another tab with a filter set. A change has to rebuild the last two and leave the
    // first alone, or the user would lose the cursor in the middle of a word.
    void writingPanelKeepsItsEditorsWhileOthersRebuild()
    {
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        auto *writer = new SettingsPrefsPanel(QStringLiteral("types"), settings, &host);
        auto *sameTab = new SettingsPrefsPanel(QStringLiteral("types"), settings, &host);
        auto *otherTab = new SettingsPrefsPanel(QStringLiteral("filter"), settings, &host);
        column->addWidget(writer);
        column->addWidget(sameTab);
        column->addWidget(otherTab);
        // Surrounding blanks and case do not matter for the match; the trimmed text "ZOOM" is what
        // filter() returns later.
        otherTab->setFilter(QStringLiteral("  ZOOM "));
        QCOMPARE(shownLabels(*otherTab), QStringList{"Zoom level"});
        host.show();
        host.activateWindow();
        // The panels have to be on screen, since one that is not puts its rebuild off until it is
        // shown.
        QVERIFY(QTest::qWaitForWindowActive(&host));

        // A QPointer turns null when its object is destroyed. That makes it possible to ask later
        // which editors and cards outlived the typing.
        QPointer<QPlainTextEdit> edit = cardOf(*writer, QStringLiteral("Some entries"))->findChild<QPlainTextEdit *>();
        QPointer<QFrame> otherCard = cardOf(*otherTab, QStringLiteral("Zoom level"));
        QPointer<QFrame> sameTabCard = cardOf(*sameTab, QStringLiteral("Some entries"));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("one"));
        // Replaced cards wait for a deferred delete. Sending those events now destroys them at
        // once, so the null checks below do not depend on the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The same editor object is still alive, not a new one with the same text.
        QVERIFY(edit);
        QVERIFY(edit->hasFocus());
        QCOMPARE(QApplication::focusWidget(), edit.data());
        QCOMPARE(edit->toPlainText(), QStringLiteral("one"));
        // The others were rebuilt: their old cards are gone, and the filter still holds.
        QVERIFY(!otherCard);
        QVERIFY(!sameTabCard);
        QCOMPARE(otherTab->filter(), QStringLiteral("ZOOM"));
        QCOMPARE(shownLabels(*otherTab), QStringList{"Zoom level"});
        QCOMPARE(otherTab->visibleMatchCount(), 1);
        // Looked up afresh, as the old card is gone. The new editor has been filled from the
        // settings and so shows what was typed in the first panel.
        QCOMPARE(cardOf(*sameTab, QStringLiteral("Some entries"))->findChild<QPlainTextEdit *>()->toPlainText(),
                 QStringLiteral("one"));
    }

    // A panel off screen takes the change when it is shown, with its filter.
    void panelOffScreenCatchesUpWhenShown()
    {
        SmallCatalog table;
        AppSettings *settings = UiTestKit::settings();
        // Neither panel is on screen. A click on the check box works all the same, so the first
        // can write while the second stays hidden.
        SettingsPrefsPanel writer(QStringLiteral("types"), settings);
        SettingsPrefsPanel hidden(QStringLiteral("types"), settings);
        hidden.setFilter(QStringLiteral("switch"));
        cardOf(writer, QStringLiteral("A switch"))->findChild<QCheckBox *>()->click();
        QVERIFY(settings->preference(QStringLiteral("t_bool")).toBool());
        hidden.show();
        QVERIFY(UiTestKit::waitExposed(&hidden));
        // Looked up after show(), because catching up replaces the cards and a pointer taken
        // before could be to an old one.
        QVERIFY(cardOf(hidden, QStringLiteral("A switch"))->findChild<QCheckBox *>()->isChecked());
        QCOMPARE(shownLabels(hidden), QStringList{"A switch"});
    }

    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("titles");
        const QStringList all{"Zoom level", "Title style", "Telemetry", "Cloud option"};
        const QStringList both{"Window", "Privacy"};
        // Blanks are trimmed away, which leaves an empty filter and so all cards.
        QTest::newRow("blanks") << "   " << all << both;
        QTest::newRow("label in capitals") << "ZOOM" << QStringList{"Zoom level"} << QStringList{"Window"};
        QTest::newRow("id in capitals") << "F_TWO" << QStringList{"Title style"} << QStringList{"Window"};
        QTest::newRow("description in capitals") << " USAGE " << QStringList{"Telemetry"} << QStringList{"Privacy"};
        // A match on the section keeps all of its cards, whatever their own texts say.
        QTest::newRow("section in capitals") << "WINDOW" << QStringList{"Zoom level", "Title style"}
                                             << QStringList{"Window"};
        // The "Cloud option" card does show the word "synced" in its note, but the suffix is added
        // by the panel and is not part of the row.
        QTest::newRow("the account suffix is not searched") << "synced" << QStringList() << QStringList();
        QTest::newRow("nothing") << "no such words" << QStringList() << QStringList();
    }
    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, titles);
        SmallCatalog table;
        // Never shown: the count holds for a panel that is not on screen.
        SettingsPrefsPanel panel(QStringLiteral("filter"), UiTestKit::settings());
        panel.setFilter(filter);
        QCOMPARE(panel.filter(), filter.trimmed());
        QCOMPARE(shownLabels(panel), shown);
        QCOMPARE(panel.visibleMatchCount(), int(shown.size()));
        // A title stays only over a card the filter leaves.
        QCOMPARE(layoutOrder(panel).filter(QStringLiteral("T:")), (QStringList{"T:Window", "T:Privacy"}));
        QStringList shownTitles;
        for (QLabel *title : panel.findChildren<QLabel *>(QStringLiteral("settingsCardTitle"))) {
            if (!title->isHidden())
                shownTitles << title->text();
        }
        QCOMPARE(shownTitles, titles);
        // Clearing the filter brings every title back.
        panel.setFilter(QString());
        for (QLabel *title : panel.findChildren<QLabel *>(QStringLiteral("settingsCardTitle")))
            QVERIFY(!title->isHidden());
    }

    // The catalog's texts show in the current language, and the filter finds a card by
    // what it shows as well as by its English.
    void catalogTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        // An empty filter shows how the labels look with the translator at work; the other rows
        // then search in these texts.
        QTest::newRow("none") << "" << QStringList{"tr:Zoom level", "tr:Title style", "tr:Telemetry", "tr:Cloud option"};
        QTest::newRow("as shown") << "TR:ZOOM" << QStringList{"tr:Zoom level"};
        // "tr:privacy" occurs in the translated section title alone, so it brings both cards of
        // that section.
        QTest::newRow("shown section") << "tr:privacy" << QStringList{"tr:Telemetry", "tr:Cloud option"};
        QTest::newRow("its English") << "telemetry" << QStringList{"tr:Telemetry"};
    }
    void catalogTextsFollowTheLanguage()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        SmallCatalog table;
        CatalogTranslator translator;
        // Installed before the panel is built and kept through setFilter, so both the texts on the
        // cards and the match are made with the translation in force.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        SettingsPrefsPanel panel(QStringLiteral("filter"), UiTestKit::settings());
        panel.setFilter(filter);
        // The cards already hold their translated texts, so the checks below still see them.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shownLabels(panel), shown);
        QCOMPARE(layoutOrder(panel).filter(QStringLiteral("T:")), (QStringList{"T:tr:Window", "T:tr:Privacy"}));
        // The card may be hidden by the filter of this row; cardOf finds it regardless.
        const QList<QLabel *> notes = cardOf(panel, QStringLiteral("tr:Cloud option"))->findChildren<QLabel *>(QStringLiteral("mutedLabel"));
        QCOMPARE(notes.size(), 1);
        // Two marks in one note: the description and the suffix are translated as separate texts
        // and then joined.
        QCOMPARE(notes.first()->text(), QStringLiteral("tr:Kept onlinetr: · synced to account"));
    }

    // A right-to-left interface lays each card out from the right: the label at the
    // right edge, the switch at the left.
    void cardsLayOutRightToLeft()
    {
        SmallCatalog table;
        // The direction belongs to the whole application, so the guard sets it back on every way
        // out of the slot, a failed check included.
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        SettingsPrefsPanel panel(QStringLiteral("filter"), UiTestKit::settings());
        panel.resize(600, panel.sizeHint().height());
        panel.show();
        // The layout places the widgets when the panel is shown; before that their positions mean
        // nothing.
        QVERIFY(UiTestKit::waitExposed(&panel));
        QFrame *card = cardOf(panel, QStringLiteral("Title style"));
        QCOMPARE(card->layoutDirection(), Qt::RightToLeft);
        auto *label = card->findChild<QLabel *>(QStringLiteral("settingsFieldLabel"));
        auto *box = card->findChild<QCheckBox *>();
        // Label and switch are direct children of the card, so their positions are in the same
        // coordinates.
        QVERIFY(box->geometry().right() < label->geometry().left());
        // The label's right edge has to lie in the last quarter: beyond 420 on a card 560 wide.
        QVERIFY(label->geometry().right() > card->width() * 3 / 4);
    }

    // A card whose row left the catalog after it was built stays shown whatever the filter.
    void cardWithoutRowStaysShown()
    {
        SmallCatalog table;
        SettingsPrefsPanel panel(QStringLiteral("filter"), UiTestKit::settings());
        QList<PreferenceDef> fewer = smallCatalog();
        fewer.erase(std::remove_if(fewer.begin(), fewer.end(),
                                   [](const PreferenceDef &def) { return def.id == QLatin1String("f_three"); }),
                    fewer.end());
        // Takes the table's place while the panel keeps the cards it has already built, so the
        // "Telemetry" card is left without a row to match against.
        SmallCatalog without(fewer);
        panel.setFilter(QStringLiteral("zoom"));
        // "Zoom level" matches and "Telemetry" stays for want of a row, while the other two cards
        // have rows that do not match and are hidden.
        QCOMPARE(shownLabels(panel), (QStringList{"Zoom level", "Telemetry"}));
    }
};

VORLIX_UI_TEST_MAIN(TestPrefsPanel)
#include "tst_prefs_panel.moc"
