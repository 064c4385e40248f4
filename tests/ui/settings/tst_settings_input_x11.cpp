// Real input on the settings page. Wheel turns over every section, as a reader scrolls down
// a page: the page moves, and no spin box, combo box or slider it passes over changes a
// stored value. Words typed into the search find the cards that hold them and leave no
// empty heading.

#include "SettingsPageTestAccess.h"
#include "UiTestKit.h"

#include "../workbench/X11TestKit.h"

#include "settings/AppSettings.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMetaMethod>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

QVariantMap storedValues()
{
    // Same file, same process: this reads what the application holds, written out or not.
    QSettings file(qEnvironmentVariable("VORLIX_SETTINGS_INI"), QSettings::IniFormat);
    QVariantMap values;
    for (const QString &key : file.allKeys())
        values.insert(key, file.value(key));
    return values;
}

bool wheelAt(const QPoint &global, int button, int turns)
{
    // A move with --sync to where the pointer already is would wait for ever.
    if (QCursor::pos() != global
        && !X11TestKit::xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}))
        return false;
    return X11TestKit::xdotoolLive({"click", "--repeat", QString::number(turns), "--delay", "30",
                                    QString::number(button)});
}

} // namespace

class TestSettingsInputX11 : public QObject
{
    Q_OBJECT
private slots:
    void wheelOverEverySectionStoresNothing()
    {
        if (!UiTestKit::requireX11())
            return;
        SettingsPage page(appSettingsServices());
        page.resize(1000, 640);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        // Nothing on the page holds the focus, as after a click on the section list.
        page.setFocus(Qt::OtherFocusReason);

        const QVariantMap before = storedValues();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject &meta = AppSettings::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(UiTestKit::settings(), meta.method(i)));
        }

        int controlsPassed = 0;
        for (const QString &id : SettingsPageTestAccess::sectionIds(page)) {
            page.showSection(id);
            QWidget *section = SettingsPageTestAccess::sectionPage(page, id);
            QTRY_VERIFY(section->isVisible());
            QScrollArea *area = section->findChild<QScrollArea *>();
            QVERIFY(area);

            // Six turns down the middle of the page and back up.
            const QPoint middle = area->viewport()->mapToGlobal(area->viewport()->rect().center());
            QVERIFY(wheelAt(middle, 5, 6));
            QVERIFY(wheelAt(middle, 4, 6));

            // Six turns down over each value control the page holds.
            QList<QWidget *> controls;
            for (QWidget *w : section->findChildren<QWidget *>()) {
                const bool value = qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)
                                   || (qobject_cast<QAbstractSlider *>(w) && !qobject_cast<QScrollBar *>(w));
                if (value && w->isVisible())
                    controls << w;
            }
            for (QWidget *control : std::as_const(controls)) {
                area->verticalScrollBar()->setValue(0);
                area->ensureWidgetVisible(control);
                QTRY_VERIFY(!control->visibleRegion().isEmpty());
                const QPoint centre = control->mapToGlobal(control->visibleRegion().boundingRect().center());
                QVERIFY(wheelAt(centre, 5, 6));
                QVERIFY2(!control->hasFocus(), qPrintable(id + QLatin1Char(' ') + control->metaObject()->className()));
                ++controlsPassed;
            }
            QCoreApplication::processEvents();
        }
        QVERIFY(controlsPassed > 10);

        for (const auto &spy : spies)
            QVERIFY2(spy->isEmpty(), spy->signal().constData());
        const QVariantMap after = storedValues();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QVERIFY2(before.value(it.key()) == it.value(), qPrintable(it.key() + QLatin1String(" changed")));
        QCOMPARE(after.keys(), before.keys());
    }

    void typedSearchFindsCardsAndLeavesNoEmptyHeading()
    {
        if (!UiTestKit::requireX11())
            return;
        SettingsPage page(appSettingsServices());
        page.resize(1000, 640);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        page.showSection(QStringLiteral("beta"));
        auto *search = page.findChild<QLineEdit *>(QStringLiteral("settingsSearch"));
        QVERIFY(search);
        const QPoint at = search->mapToGlobal(search->rect().center());
        QVERIFY(X11TestKit::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        QVERIFY(X11TestKit::xdotoolLive({"click", "1"}));
        QTRY_VERIFY(search->hasFocus());

        QVERIFY(X11TestKit::xdotoolLive({"type", "--delay", "5", "language"}));
        QTRY_COMPARE(search->text(), QStringLiteral("language"));
        QCOMPARE(page.currentSection(), QStringLiteral("general"));
        QWidget *languageCard = SettingsPageTestAccess::cardOf(SettingsPageTestAccess::languageBox(page));
        QTRY_VERIFY(languageCard->isVisible());
        QCOMPARE(SettingsPageTestAccess::emptyHeadings(page), QStringList());

        QVERIFY(X11TestKit::xdotoolLive({"key", "ctrl+a"}));
        QVERIFY(X11TestKit::xdotoolLive({"type", "--delay", "5", "permission"}));
        QTRY_COMPARE(search->text(), QStringLiteral("permission"));
        QCOMPARE(SettingsPageTestAccess::emptyHeadings(page), QStringList());
        // What the user sees on the section the search moved to: no title stands alone.
        QWidget *shown = SettingsPageTestAccess::sectionPage(page, page.currentSection());
        for (SettingsPrefsPanel *panel : shown->findChildren<SettingsPrefsPanel *>()) {
            for (QLabel *title : panel->findChildren<QLabel *>(QStringLiteral("settingsCardTitle"))) {
                if (!title->isVisible())
                    continue;
                bool cardBelow = false;
                for (QWidget *card : panel->findChildren<QWidget *>(QStringLiteral("settingsCard")))
                    cardBelow = cardBelow || (card->isVisible() && card->y() > title->y());
                QVERIFY2(cardBelow, qPrintable(title->text()));
            }
        }
    }
};

VORLIX_UI_TEST_MAIN(TestSettingsInputX11)

#include "tst_settings_input_x11.moc"
