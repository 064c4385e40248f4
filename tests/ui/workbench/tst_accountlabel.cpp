/*
 * Checks when an account label is masked: only a label that is the account's own address, and only
 * with a settings object whose email privacy is on.
 */
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/AccountLabel.h"

class TestAccountLabel : public QObject
{
    Q_OBJECT
private slots:
    void display_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("privacy"); // -1: no settings object
        QTest::addColumn<QString>("shown");
        QTest::newRow("address, on") << "ann@example.com" << "ann@example.com" << 1 << "a***@example.com";
        QTest::newRow("address, off") << "ann@example.com" << "ann@example.com" << 0 << "ann@example.com";
        QTest::newRow("address, no settings") << "ann@example.com" << "ann@example.com" << -1
                                              << "ann@example.com";
        QTest::newRow("name, on") << "Ann Lee" << "ann@example.com" << 1 << "Ann Lee";
        QTest::newRow("name, off") << "Ann Lee" << "ann@example.com" << 0 << "Ann Lee";
        // The mask keeps the first character, adds three asterisks and goes on from the at sign.
        // Here the first character is the at sign itself, so it appears twice.
        QTest::newRow("at sign first") << "@example.com" << "@example.com" << 1 << "@***@example.com";
        QTest::newRow("no at sign") << "annexample" << "annexample" << 1 << "annexample";
        QTest::newRow("empty") << "" << "" << 1 << "";
        // An address, but not the account's own, so it stays readable even with privacy on.
        QTest::newRow("other address") << "bob@example.com" << "ann@example.com" << 1 << "bob@example.com";
    }

    void display()
    {
        QFETCH(QString, label);
        QFETCH(QString, email);
        QFETCH(int, privacy);
        QFETCH(QString, shown);
        AppSettings *settings = UiTestKit::settings();
        // A row with -1 leaves the stored preference alone, as display() then gets null instead of
        // the settings.
        if (privacy >= 0)
            settings->setPreference(QStringLiteral("email_privacy_enabled"), privacy == 1);
        QCOMPARE(AccountLabel::display(label, email, privacy >= 0 ? settings : nullptr), shown);
    }
};

VORLIX_UI_TEST_MAIN(TestAccountLabel)

#include "tst_accountlabel.moc"
