/*
 * Checks the button that names the selected chat model and the popup in which a model is searched,
 * chosen, enabled and tuned. The tests share one catalogue and the settings object of the test
 * kit, and both are reset by init before each run. A typical test adjusts the settings, opens the
 * popup with popupAt, drives it through clicks or through keys sent to the search field, then
 * compares the rows, the signals and what was stored. The settings must be prepared before
 * popupAt, since the rows are built on opening.
 */
#include "UiTestKit.h"

#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "settings/AppSettings.h"
#include "ui/chat/ModelPickerPopup.h"
#include "ui/chat/ModelPickerTrigger.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

namespace {

const QStringList kFive = {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"),
                           QStringLiteral("m4"), QStringLiteral("m5")};

// The name is made from the id's digits, so "m3" becomes "Model 3". The search and name tests
// count on that pairing.
QList<CatalogModel> fiveModels()
{
    QList<CatalogModel> models;
    for (const QString &id : kFive)
        models.append({id, QStringLiteral("Model ") + id.mid(1), QString(), QString()});
    return models;
}

// An empty list means that every model is enabled, not that none is; the listing test checks this
// reading. The fast flag is written as false for each model, so that names carry no "Fast" unless
// a test asks for it.
void resetSettings(const QStringList &enabled = {})
{
    AppSettings *settings = UiTestKit::settings();
    settings->setPreference(QStringLiteral("enabled_models"), enabled);
    settings->setAiModel(ModelSelection::autoId());
    settings->setAutoOptimizeFor(QStringLiteral("balanced"));
    for (const QString &id : kFive) {
        settings->setModelFast(id, false);
        settings->setModelEffort(id, QString());
    }
}

QStringList enabledModels()
{
    return UiTestKit::settings()->listPref(QStringLiteral("enabled_models"));
}

// Ids of the visible rows, in list order.
QStringList visibleIds(const ModelPickerPopup &popup)
{
    QStringList ids;
    for (const auto &row : popup.rows()) {
        // isHidden looks at the row's own flag alone, so the result does not depend on whether the
        // popup itself is on screen.
        if (!row.row->isHidden())
            ids.append(row.id);
    }
    return ids;
}

// Gives null for an unknown id, and callers dereference the result at once, so ask only for ids in
// the catalogue or "auto". Look the row up again after another popupAt, because that call replaces
// the row widgets.
const ModelPickerPopup::RowWidgets *rowOf(const ModelPickerPopup &popup, const QString &id)
{
    for (const auto &row : popup.rows()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// The button is looked up by object name, so renaming it in the popup makes this return null.
QPushButton *showAllButton(ModelPickerPopup &popup)
{
    return popup.findChild<QPushButton *>(QStringLiteral("modelPickerShowAll"));
}

QLineEdit *searchField(ModelPickerPopup &popup)
{
    return popup.findChild<QLineEdit *>(QStringLiteral("modelPickerSearch"));
}

// No press is sent, so the row has to act on the release alone.
void clickRow(const ModelPickerPopup::RowWidgets &row)
{
    // A release on the name label's spot, away from the edit button.
    QTest::mouseRelease(row.row, Qt::LeftButton, {}, row.name->geometry().center());
}

// Keys go to the search field rather than to the popup, as they would for a user who is typing
// there. The popup therefore has to pick up arrows, Return and Escape from the field.
void sendKey(ModelPickerPopup &popup, Qt::Key key)
{
    QTest::keyClick(searchField(popup), key);
}

} // namespace

class TestModelPicker : public QObject
{
    Q_OBJECT

    // The cloud models the picker and the trigger are handed.
    ModelCatalog catalog;

private slots:
    // QtTest calls this before every test and every data row, so a catalogue or a selection
    // changed by one row does not reach the next.
    void init()
    {
        catalog.setModels(fiveModels());
        resetSettings();
    }

    // The "Fast" suffix comes from the stored flag and not from the display name. "Model One FAST"
    // with the flag set first loses its own ending and then gets one "Fast"; with the flag off,
    // "Model One fast" ends up as "Model One". An id that is not in the catalogue is shown as it
    // stands.
    void triggerText_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<QString>("expected");
        QTest::newRow("auto") << "auto" << "" << false << "Auto";
        QTest::newRow("padded upper case") << " AUTO " << "" << false << "Auto";
        QTest::newRow("empty") << "" << "" << false << "Auto";
        QTest::newRow("display name") << "m1" << "Model One" << false << "Model One";
        QTest::newRow("not in the catalogue") << "gone-7" << "" << false << "gone-7";
        QTest::newRow("fast appended") << "m1" << "Model One" << true << "Model One Fast";
        QTest::newRow("trailing fast removed") << "m1" << "Model One fast" << false << "Model One";
        QTest::newRow("trailing fast kept once") << "m1" << "Model One FAST" << true << "Model One Fast";
    }
    void triggerText()
    {
        QFETCH(QString, id);
        QFETCH(QString, displayName);
        QFETCH(bool, fast);
        QFETCH(QString, expected);
        catalog.setModels({{QStringLiteral("m1"), displayName, {}, {}}});
        // Auto and the empty id have no flag of their own, so only real model ids get one. The id
        // is trimmed to match the form under which the trigger looks it up.
        if (!ModelSelection::isAutoId(id) && !id.trimmed().isEmpty())
            UiTestKit::settings()->setModelFast(id.trimmed(), fast);
        ModelPickerTrigger trigger(&catalog);
        trigger.setSettings(UiTestKit::settings());
        trigger.setSelectedId(id);
        QCOMPARE(trigger.text(), expected);
        // Even the empty id must come back as something usable, because the trigger falls back to
        // auto.
        QVERIFY(!trigger.selectedId().isEmpty());
    }

    void triggerSetUp()
    {
        // No settings are handed over here, so this also covers the trigger's defaults before
        // setSettings is called.
        ModelPickerTrigger trigger(&catalog);
        QCOMPARE(trigger.objectName(), QStringLiteral("chatModelTrigger"));
        QCOMPARE(trigger.selectedId(), QStringLiteral("auto"));
        QCOMPARE(trigger.text(), QStringLiteral("Auto"));
        QCOMPARE(trigger.toolTip(),
                 QStringLiteral("Change model (Ctrl+/) · Cycle effort (Ctrl+Shift+/)"));
        // Without settings a model counts as fast.
        trigger.setSelectedId(QStringLiteral(" m2 "));
        QCOMPARE(trigger.selectedId(), QStringLiteral("m2"));
        QCOMPARE(trigger.text(), QStringLiteral("Model 2 Fast"));
        QSignalSpy requested(&trigger, &ModelPickerTrigger::pickerRequested);
        trigger.resize(120, 28);
        QTest::mouseClick(&trigger, Qt::LeftButton);
        QCOMPARE(requested.count(), 1);
    }

    // Without a search the enabled list decides which rows show, and the button lifts that limit.
    // A search ignores the limit and hides the button: "model 3" finds m3 although only m2 and m4
    // are enabled. Matching ignores case, covers both name and id, and applies to the auto row
    // too, which disappears when it does not match.
    void listing_data()
    {
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<bool>("showAll");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<bool>("buttonVisible");
        QTest::addColumn<QString>("buttonText");
        const QStringList two = {QStringLiteral("m2"), QStringLiteral("m4")};
        QTest::newRow("all enabled") << QStringList() << false << ""
                                     << QStringList{"auto", "m1", "m2", "m3", "m4", "m5"} << false
                                     << "Show all models";
        QTest::newRow("two of five") << two << false << "" << QStringList{"auto", "m2", "m4"} << true
                                     << "Show all models";
        QTest::newRow("two of five, show all") << two << true << ""
                                               << QStringList{"auto", "m1", "m2", "m3", "m4", "m5"}
                                               << true << "Show enabled only";
        QTest::newRow("search lists models not enabled")
            << two << false << "model 3" << QStringList{"m3"} << false << "Show all models";
        QTest::newRow("search by id") << two << false << "M5" << QStringList{"m5"} << false
                                      << "Show all models";
        QTest::newRow("search matching auto") << two << false << "aut" << QStringList{"auto"} << false
                                              << "Show all models";
        QTest::newRow("search for nothing") << two << false << "zzz" << QStringList() << false
                                            << "Show all models";
    }
    void listing()
    {
        QFETCH(QStringList, enabled);
        QFETCH(bool, showAll);
        QFETCH(QString, search);
        QFETCH(QStringList, visible);
        QFETCH(bool, buttonVisible);
        QFETCH(QString, buttonText);
        resetSettings(enabled);
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("auto"));
        if (showAll)
            showAllButton(popup)->click();
        searchField(popup)->setText(search);
        // The order counts as well: auto comes first, then the models as the catalogue lists them.
        QCOMPARE(visibleIds(popup), visible);
        QCOMPARE(!showAllButton(popup)->isHidden(), buttonVisible);
        QCOMPARE(showAllButton(popup)->text(), buttonText);
        for (const auto &row : popup.rows()) {
            // The property has to mirror the row's enabled state for hidden rows too. Auto counts
            // as enabled even when the stored list does not name it.
            QCOMPARE(row.row->property("disabledModel").toBool(), !row.enabled);
            QCOMPARE(row.enabled, enabled.isEmpty() || row.id == "auto" || enabled.contains(row.id));
        }
    }

    void emptyCatalogue_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        QTest::newRow("never loaded") << "" << "Sign in to load models.";
        QTest::newRow("failed fetch") << "Could not reach the server." << "Could not reach the server.";
    }
    // With no models the auto row still shows, and the label gives the reason: the last error if
    // there is one, otherwise the request to sign in.
    void emptyCatalogue()
    {
        QFETCH(QString, error);
        QFETCH(QString, expected);
        catalog.setModels({});
        if (!error.isEmpty())
            catalog.setLastError(error);
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QString());
        QCOMPARE(visibleIds(popup), QStringList{"auto"});
        auto *empty = popup.findChild<QLabel *>(QStringLiteral("modelPickerEmpty"));
        QVERIFY(empty);
        QCOMPARE(empty->text(), expected);
    }

    void clickChoosesAndEnables()
    {
        // Only m2 is enabled, so the row of m3 is hidden until the button shows all models.
        resetSettings({QStringLiteral("m2")});
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m2"));
        showAllButton(popup)->click();
        // Both signals write to one list, which proves their order. The first entry also reads the
        // settings at the moment of the signal, so "visibility:m2,m3" shows that the new list was
        // stored before the signal went out.
        QStringList order;
        connect(&popup, &ModelPickerPopup::modelVisibilityChanged, this,
                [&] { order << QStringLiteral("visibility:") + enabledModels().join(','); });
        connect(&popup, &ModelPickerPopup::modelChosen, this,
                [&](const QString &id) { order << QStringLiteral("chosen:") + id; });
        // Starts from another provider to show that choosing a model in the popup also switches
        // the provider.
        UiTestKit::settings()->setAiProvider(QStringLiteral("scripted"));
        clickRow(*rowOf(popup, QStringLiteral("m3")));
        QCOMPARE(order, (QStringList{"visibility:m2,m3", "chosen:m3"}));
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("m3"));
        QCOMPARE(UiTestKit::settings()->aiProvider(), QStringLiteral("vorlix"));
        QVERIFY(!popup.isVisible());
        // The row is updated in place and no longer looks disabled, without waiting for the next
        // opening.
        QCOMPARE(rowOf(popup, QStringLiteral("m3"))->row->property("disabledModel").toBool(), false);
    }

    void withoutSettingsNothingIsWritten()
    {
        resetSettings({QStringLiteral("m2")});
        ModelPickerPopup popup(&catalog);
        // With null settings there is no enabled list, so all five models show, and each counts as
        // fast. A click still emits modelChosen, but the shared settings keep auto and m2.
        popup.popupAt(nullptr, nullptr, QStringLiteral("auto"));
        QCOMPARE(visibleIds(popup), (QStringList{"auto", "m1", "m2", "m3", "m4", "m5"}));
        QCOMPARE(rowOf(popup, QStringLiteral("m1"))->name->text(), QStringLiteral("Model 1 Fast"));
        QSignalSpy chosen(&popup, &ModelPickerPopup::modelChosen);
        clickRow(*rowOf(popup, QStringLiteral("m3")));
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("auto"));
        QCOMPARE(enabledModels(), QStringList{"m2"});
    }

    void returnWithEditPaneKeepsOpen()
    {
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m2"));
        // While the edit pane is open, Return stores and reports the model but leaves popup and
        // pane in place, so that tuning can go on.
        popup.openEditFor(QStringLiteral("m2"));
        QSignalSpy chosen(&popup, &ModelPickerPopup::modelChosen);
        sendKey(popup, Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("m2"));
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.editId(), QStringLiteral("m2"));
        // Without the pane Return chooses and closes.
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m4"));
        sendKey(popup, Qt::Key_Return);
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("m4"));
        QVERIFY(!popup.isVisible());
    }

    // With m2 and m4 enabled the list is auto, m2, m4, and the arrows wrap at both ends. Opened on
    // m3, which is not listed, the mark has no place to start from, so Down goes to the first row.
    void keys_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("mark");
        QTest::newRow("down from auto") << "auto" << QList<int>{Qt::Key_Down} << "m2";
        QTest::newRow("down wraps") << "m4" << QList<int>{Qt::Key_Down} << "auto";
        QTest::newRow("up wraps") << "auto" << QList<int>{Qt::Key_Up} << "m4";
        QTest::newRow("current not listed") << "m3" << QList<int>{Qt::Key_Down} << "auto";
    }
    void keys()
    {
        QFETCH(QString, start);
        QFETCH(QList<int>, keys);
        QFETCH(QString, mark);
        resetSettings({QStringLiteral("m2"), QStringLiteral("m4")});
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), start);
        for (int key : keys)
            sendKey(popup, Qt::Key(key));
        QCOMPARE(popup.currentId(), mark);
        QVERIFY(popup.isVisible());
        QCOMPARE(rowOf(popup, mark)->check->text(), QStringLiteral("✓"));
        QCOMPARE(rowOf(popup, mark)->row->property("selected").toBool(), true);
        // Moving the mark stores nothing; the setting still holds the value from resetSettings.
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("auto"));
    }

    // Arrowing over models not enabled neither enables nor stores them; closing then
    // chooses the model under the mark only.
    void arrowsStoreOnlyOnClose()
    {
        resetSettings({QStringLiteral("m2")});
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m2"));
        showAllButton(popup)->click();
        QSignalSpy chosen(&popup, &ModelPickerPopup::modelChosen);
        // Three steps lead from m2 over m3 and m4 to m5. Showing all models first is what makes
        // the ones that are not enabled reachable.
        for (int i = 0; i < 3; ++i)
            sendKey(popup, Qt::Key_Down);
        QCOMPARE(popup.currentId(), QStringLiteral("m5"));
        QCOMPARE(enabledModels(), QStringList{"m2"});
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("auto"));
        QCOMPARE(chosen.count(), 0);
        // Escape does not cancel a move: closing commits the marked model. Only m5 joins the
        // enabled list, m3 and m4 stay out, and modelChosen comes once.
        sendKey(popup, Qt::Key_Escape);
        QVERIFY(!popup.isVisible());
        QCOMPARE(enabledModels(), (QStringList{"m2", "m5"}));
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("m5"));
        QCOMPARE(chosen.count(), 1);
    }

    void escapeWithoutMoveStoresNothing()
    {
        ModelPickerPopup popup(&catalog);
        // Opens on m3 while the settings hold auto. Nothing may be stored on closing, so what
        // counts is whether the mark moved since opening, not whether it differs from the stored
        // model.
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m3"));
        QSignalSpy chosen(&popup, &ModelPickerPopup::modelChosen);
        sendKey(popup, Qt::Key_Escape);
        QVERIFY(!popup.isVisible());
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("auto"));
    }

    void editPaneForAuto()
    {
        UiTestKit::settings()->setAutoOptimizeFor(QStringLiteral("cost"));
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m2"));
        // The pane is opened for auto while m2 is the current model, which keeps the edited id and
        // the chosen id apart in the checks below.
        popup.openEditFor(QStringLiteral("auto"));
        auto *fast = popup.findChild<QCheckBox *>(QStringLiteral("modelPickerFast"));
        QVERIFY(fast->isHidden());
        QRadioButton *cost = nullptr;
        QRadioButton *intelligence = nullptr;
        // Effort and optimize buttons live in the same popup and are told apart by a dynamic
        // property; a null value means the button belongs to the other group. Auto must show the
        // optimize group only.
        for (QRadioButton *button : popup.findChildren<QRadioButton *>()) {
            if (!button->property("effortId").isNull())
                QVERIFY(!button->isVisibleTo(&popup));
            if (button->property("optimizeId") == "cost")
                cost = button;
            if (button->property("optimizeId") == "intelligence")
                intelligence = button;
        }
        QVERIFY(cost && intelligence);
        // isVisibleTo also takes the parents between button and popup into account, so it fails if
        // the pane around the button is hidden.
        QVERIFY(cost->isVisibleTo(&popup));
        QVERIFY(cost->isChecked());
        QStringList order;
        connect(&popup, &ModelPickerPopup::parametersChanged, this, [&] { order << "parameters"; });
        connect(&popup, &ModelPickerPopup::modelChosen, this, [&](const QString &id) { order << id; });
        intelligence->click();
        QCOMPARE(UiTestKit::settings()->autoOptimizeFor(), QStringLiteral("intelligence"));
        // A changed parameter is followed by modelChosen for the current model, here m2, and not
        // for auto, whose pane was edited.
        QCOMPARE(order, (QStringList{"parameters", "m2"}));
    }

    void editPaneForModel()
    {
        // Stored before opening, so that both the row's name and the pane's controls have to start
        // from these values.
        UiTestKit::settings()->setModelFast(QStringLiteral("m3"), true);
        UiTestKit::settings()->setModelEffort(QStringLiteral("m3"), QStringLiteral("low"));
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QStringLiteral("m3"));
        QCOMPARE(rowOf(popup, QStringLiteral("m3"))->name->text(), QStringLiteral("Model 3 Fast"));
        popup.openEditFor(QStringLiteral("m3"));
        auto *fast = popup.findChild<QCheckBox *>(QStringLiteral("modelPickerFast"));
        QVERIFY(fast->isVisibleTo(&popup));
        QVERIFY(fast->isChecked());
        QRadioButton *high = nullptr;
        for (QRadioButton *button : popup.findChildren<QRadioButton *>()) {
            if (!button->property("optimizeId").isNull())
                QVERIFY(!button->isVisibleTo(&popup));
            if (button->property("effortId") == "low")
                QVERIFY(button->isChecked());
            if (button->property("effortId") == "high")
                high = button;
        }
        QSignalSpy parameters(&popup, &ModelPickerPopup::parametersChanged);
        // The box starts checked, so the click turns fast off. The row's label must lose "Fast"
        // right away, while the popup stays open.
        fast->click();
        QCOMPARE(UiTestKit::settings()->modelFast(QStringLiteral("m3")), false);
        QCOMPARE(rowOf(popup, QStringLiteral("m3"))->name->text(), QStringLiteral("Model 3"));
        high->click();
        QCOMPARE(UiTestKit::settings()->modelEffort(QStringLiteral("m3")), QStringLiteral("high"));
        // One signal for the checkbox and one for the effort button.
        QCOMPARE(parameters.count(), 2);
        // Hiding the popup ends the editing: the edited id is cleared and the pane is hidden, so
        // the next opening starts without it.
        popup.hide();
        QVERIFY(popup.editId().isEmpty());
        QVERIFY(popup.findChild<QWidget *>(QStringLiteral("modelPickerEditPane"))->isHidden());
    }

    void rowsAreRebuiltEachOpening()
    {
        ModelPickerPopup popup(&catalog);
        popup.popupAt(nullptr, UiTestKit::settings(), QString());
        // Index 0 is auto, so this is the row of m1. The QPointer turns null once the widget is
        // destroyed, which makes the deletion visible even though m1 is still in the smaller
        // catalogue.
        QPointer<QWidget> old = popup.rows().at(1).row;
        catalog.setModels(fiveModels().mid(0, 2));
        popup.popupAt(nullptr, UiTestKit::settings(), QString());
        QCOMPARE(visibleIds(popup), (QStringList{"auto", "m1", "m2"}));
        QTest::qWait(0);
        // Widgets released with deleteLater are not certain to be gone after a plain wait, so
        // their deletion events are delivered explicitly before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old.isNull());
        for (const auto &row : popup.rows())
            QCOMPARE(row.editButton->focusPolicy(), Qt::NoFocus);
    }
};

VORLIX_UI_TEST_MAIN(TestModelPicker)
#include "tst_model_picker.moc"
