// The two port-forward dialogs: the forward kind with its texts and the port boxes following
// the choice, and the list of detected ports with the usual development ports ticked.

#include "UiTestKit.h"

#include "ui/ssh/DetectPortsDialog.h"
#include "ui/ssh/PortForwardDialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Drives PortForwardDialog and DetectPortsDialog by keyboard and mouse and compares their widgets,
// texts and results. forwardParts picks the widgets of the first dialog out of its layout by
// position; chooseMode and typePort then work on them as a user would, so the dialog's own
// reactions to a change run. What the local port box shows for 0 depends on the modes passed and
// the port at that time, so the order of these steps matters. The second dialog gets a list of
// ports and is judged by its check boxes and selectedPorts().
const QString kLocalHint = QStringLiteral(
    "Local forward: 127.0.0.1:<local> on this PC \u2192 127.0.0.1:<remote> on the host.\n"
    "Open http://127.0.0.1:<local> in a browser. This is not Kill Remote Host.");
// Here the remote port is the one listened on and the local port is the target, the reverse of a
// local forward; the captions in modeTexts_data change to match.
const QString kRemoteHint = QStringLiteral(
    "Remote forward: 127.0.0.1:<remote> on the host reaches 127.0.0.1:<local> on this PC.\n"
    "Use when a remote process must call a service on your laptop.");
// Names no remote port, in keeping with the remote box being hidden in this mode.
const QString kDynamicHint = QStringLiteral(
    "Creates a SOCKS proxy on 127.0.0.1:<local>. Point a browser or tool at that port.\n"
    "This is separate from the Vorlix host Local API tunnel.");

// Plain pointers to widgets the dialog owns, usable only while that dialog lives. A member is null
// if the layout holds another type of widget at its place.
struct ForwardParts
{
    QLabel *hint = nullptr;
    QComboBox *mode = nullptr;
    QLabel *remoteCaption = nullptr;
    QSpinBox *remote = nullptr;
    QLabel *localCaption = nullptr;
    QSpinBox *local = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *forward = nullptr;
};

// In the layout's order: heading, hint, type caption, combo, remote caption and box, local
// caption and box, buttons.
ForwardParts forwardParts(QDialog &dialog)
{
    ForwardParts p;
    // The dialog needs its nine layout items in the expected order; forwardDialogLayout checks the
    // count before it calls this helper.
    QLayout *layout = dialog.layout();
    p.hint = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
    p.mode = qobject_cast<QComboBox *>(layout->itemAt(3)->widget());
    p.remoteCaption = qobject_cast<QLabel *>(layout->itemAt(4)->widget());
    p.remote = qobject_cast<QSpinBox *>(layout->itemAt(5)->widget());
    p.localCaption = qobject_cast<QLabel *>(layout->itemAt(6)->widget());
    p.local = qobject_cast<QSpinBox *>(layout->itemAt(7)->widget());
    QLayout *row = layout->itemAt(8)->layout();
    // The buttons are items 1 and 2 of the row; item 0 is passed over.
    p.cancel = qobject_cast<QPushButton *>(row->itemAt(1)->widget());
    p.forward = qobject_cast<QPushButton *>(row->itemAt(2)->widget());
    return p;
}

// Chooses a combo item by keyboard: the first and last with Home and End, so no mode
// between is passed on the way; the middle one with the arrow keys.
void chooseMode(QComboBox *combo, int index)
{
    if (index == 0) {
        QTest::keyClick(combo, Qt::Key_Home);
    } else if (index == combo->count() - 1) {
        // Stepping down from local to dynamic would pass through remote mode. With local port 0
        // that leaves "Required" in the local box, where the dynamic row of modeTexts expects
        // "Auto".
        QTest::keyClick(combo, Qt::Key_End);
    } else {
        // At most one of the two loops runs. With three modes the middle one is index 1, a single
        // key press away from either end.
        while (combo->currentIndex() < index)
            QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > index)
            QTest::keyClick(combo, Qt::Key_Up);
    }
    // Inside a helper a failed compare returns to the test, which is marked as failed but goes on.
    QCOMPARE(combo->currentIndex(), index);
}

void typePort(QSpinBox *box, int value)
{
    // Typed digits replace the old content, be it a number or the special text; without the
    // selection they would be mixed into it.
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Return);
    // The value must lie within the range of the box, or this compare fails: the remote box has no
    // 0.
    QCOMPARE(box->value(), value);
}

// A copy of the states in row order, so a later state can be compared with the one before a
// toggle.
QList<Qt::CheckState> checkStates(QListWidget *list)
{
    QList<Qt::CheckState> states;
    for (int i = 0; i < list->count(); ++i)
        states << list->item(i)->checkState();
    return states;
}

} // namespace

class TestPortForwardDialogs : public QObject
{
    Q_OBJECT

private slots:
    void forwardDialogLayout()
    {
        PortForwardDialog dialog(nullptr);
        QCOMPARE(dialog.objectName(), QStringLiteral("portForwardDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Forward a Port"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumWidth(), 440);
        auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(24, 20, 24, 20));
        QCOMPARE(layout->spacing(), 10);
        // Comes before any itemAt() with a fixed index, since an item past the end would be null.
        QCOMPARE(layout->count(), 9);

        auto *heading = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
        QVERIFY(heading);
        QCOMPARE(heading->objectName(), QStringLiteral("authTitle"));
        QCOMPARE(heading->text(), QStringLiteral("SSH port forwarding"));
        auto *typeCaption = qobject_cast<QLabel *>(layout->itemAt(2)->widget());
        QVERIFY(typeCaption);
        QCOMPARE(typeCaption->objectName(), QStringLiteral("authFieldLabel"));
        QCOMPARE(typeCaption->text(), QStringLiteral("Forward type"));

        const ForwardParts p = forwardParts(dialog);
        // A cast that failed in forwardParts shows up here as a failed check, before the pointers
        // are used.
        QVERIFY(p.hint && p.mode && p.remoteCaption && p.remote && p.localCaption && p.local);
        QCOMPARE(p.hint->objectName(), QStringLiteral("sectionHint"));
        QVERIFY(p.hint->wordWrap());
        // "<local>" and "<remote>" are part of the text.
        QCOMPARE(p.hint->textFormat(), Qt::PlainText);
        QCOMPARE(p.remoteCaption->objectName(), QStringLiteral("authFieldLabel"));
        QCOMPARE(p.localCaption->objectName(), QStringLiteral("authFieldLabel"));

        QCOMPARE(p.mode->count(), 3);
        // The escapes are a true minus sign, a long dash and an arrow. The compare is exact, so a
        // plain hyphen in the dialog's text would fail it.
        const QStringList texts{
            QStringLiteral("Local (\u2212L) \u2014 browser on this PC \u2192 remote port"),
            QStringLiteral("Remote (\u2212R) \u2014 remote host \u2192 port on this PC"),
            QStringLiteral("Dynamic SOCKS (\u2212D) \u2014 proxy on this PC"),
        };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(p.mode->itemText(i), texts.at(i));
            // The item data is the index itself, 0 to 2, so a mode inserted in between shifts both
            // the data and the steps used further down.
            QCOMPARE(p.mode->itemData(i).toInt(), i);
        }

        QCOMPARE(p.remote->minimum(), 1);
        QCOMPARE(p.remote->maximum(), 65535);
        // 0 is allowed for the local port only. Being the minimum of that box, it is the value for
        // which a spin box shows its special text instead of a number.
        QCOMPARE(p.local->minimum(), 0);
        QCOMPARE(p.local->maximum(), 65535);
        QCOMPARE(p.cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(p.forward->text(), QStringLiteral("Forward"));
        QCOMPARE(p.forward->objectName(), QStringLiteral("authPrimaryButton"));
        QVERIFY(p.forward->isDefault());

        // It opens in local mode with 8080 and "Auto".
        QCOMPARE(dialog.mode(), SshCommand::ForwardMode::Local);
        // The expected number is cast because QCOMPARE wants the same type on both sides.
        QCOMPARE(dialog.remotePort(), quint16(8080));
        QCOMPARE(dialog.localPort(), quint16(0));
        QCOMPARE(p.local->text(), QStringLiteral("Auto"));
    }

    void modeTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("remoteShown");
        QTest::addColumn<QString>("remoteCaption");
        QTest::addColumn<QString>("localCaption");
        QTest::addColumn<QString>("special");
        QTest::newRow("local") << 0 << int(SshCommand::ForwardMode::Local) << kLocalHint << true
                               << QStringLiteral("Remote port") << QStringLiteral("Local port") << QStringLiteral("Auto");
        QTest::newRow("remote") << 1 << int(SshCommand::ForwardMode::Remote) << kRemoteHint << true
                                << QStringLiteral("Remote listen port") << QStringLiteral("Local target port")
                                << QStringLiteral("Required");
        // The remote caption keeps the local mode's text while hidden; the special text too.
        QTest::newRow("dynamic") << 2 << int(SshCommand::ForwardMode::Dynamic) << kDynamicHint << false
                                 << QStringLiteral("Remote port") << QStringLiteral("Local SOCKS port")
                                 << QStringLiteral("Auto");
    }

    // Each row starts from a new dialog, which opens in local mode with local port 0, and makes
    // one choice. The "local" row presses Home on the item already chosen, so it checks that the
    // opening texts stay as they are.
    void modeTexts()
    {
        QFETCH(int, index);
        QFETCH(int, mode);
        QFETCH(QString, hint);
        QFETCH(bool, remoteShown);
        QFETCH(QString, remoteCaption);
        QFETCH(QString, localCaption);
        QFETCH(QString, special);
        PortForwardDialog dialog(nullptr);
        const ForwardParts p = forwardParts(dialog);
        QCOMPARE(p.hint->text(), kLocalHint);
        chooseMode(p.mode, index);
        QCOMPARE(int(dialog.mode()), mode);
        QCOMPARE(p.hint->text(), hint);
        // The dialog is not shown in this test, so isVisible() would be false for each widget.
        // isHidden() tells whether the widget itself was hidden.
        QCOMPARE(p.remoteCaption->isHidden(), !remoteShown);
        QCOMPARE(p.remote->isHidden(), !remoteShown);
        QCOMPARE(p.remoteCaption->text(), remoteCaption);
        QCOMPARE(p.localCaption->text(), localCaption);
        QCOMPARE(p.local->specialValueText(), special);
        // The local port is still 0 here, so the box has to display the special text and not just
        // hold it.
        QCOMPARE(p.local->text(), special);
        // Nothing is ever disabled.
        QVERIFY(p.forward->isEnabled() && p.local->isEnabled() && p.remote->isEnabled());
    }

    // The local box's special text follows the table, cells marked "unchanged" included.
    void specialTextAcrossModes_data()
    {
        QTest::addColumn<QList<int>>("steps"); // a mode index, or -1 - port for typing a local port
        QTest::addColumn<QString>("special");
        QTest::newRow("remote with 0") << QList<int>{1} << QStringLiteral("Required");
        // Dynamic mode leaves the special text alone, so the "Required" set by remote mode is
        // still there. Local mode sets "Auto" again, as the two rows after this one show.
        QTest::newRow("remote then dynamic") << QList<int>{1, 2} << QStringLiteral("Required");
        QTest::newRow("remote then local") << QList<int>{1, 0} << QStringLiteral("Auto");
        QTest::newRow("remote, dynamic, local") << QList<int>{1, 2, 0} << QStringLiteral("Auto");
        // Encoded as -5001, then mode 1. Remote mode asks for "Required" only if the port is 0
        // when the mode is chosen; at 5000 the "Auto" from the start stays.
        QTest::newRow("remote with a port keeps Auto") << QList<int>{-1 - 5000, 1} << QStringLiteral("Auto");
        // Setting the port to 0 while already in remote mode does not change the text: it is
        // worked out when the mode changes, not when the port does.
        QTest::newRow("a change to 0 after remote mode") << QList<int>{-1 - 5000, 1, -1 - 0} << QStringLiteral("Auto");
        // Port 5000, remote, port 0, local, remote: the last step enters remote mode with port 0,
        // so now the text becomes "Required".
        QTest::newRow("a change to 0, then remote again") << QList<int>{-1 - 5000, 1, -1 - 0, 0, 1}
                                                          << QStringLiteral("Required");
    }

    void specialTextAcrossModes()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QString, special);
        PortForwardDialog dialog(nullptr);
        const ForwardParts p = forwardParts(dialog);
        for (int step : steps) {
            // Steps from 0 up are modes, negative ones are ports. -1 - step undoes the encoding:
            // -5001 gives 5000 and -1 gives 0. The extra 1 keeps port 0 apart from mode 0.
            if (step >= 0)
                chooseMode(p.mode, step);
            else
                typePort(p.local, -1 - step);
        }
        QCOMPARE(p.local->specialValueText(), special);
        // With any other port the box displays the number, so there the special text can be
        // checked only as a property.
        if (p.local->value() == 0)
            QCOMPARE(p.local->text(), special);
    }

    void portsAndResult()
    {
        PortForwardDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const ForwardParts p = forwardParts(dialog);
        // Two different numbers, so accessors that mixed up the two boxes would be noticed.
        typePort(p.remote, 2222);
        typePort(p.local, 9000);
        QCOMPARE(dialog.remotePort(), quint16(2222));
        QCOMPARE(dialog.localPort(), quint16(9000));
        // Hidden in dynamic mode, the remote box still answers.
        chooseMode(p.mode, 2);
        QVERIFY(p.remote->isHidden());
        QCOMPARE(dialog.remotePort(), quint16(2222));
        QCOMPARE(dialog.mode(), SshCommand::ForwardMode::Dynamic);

        // The boxes stop at their bounds: the remote one at 1, the local one at 0.
        chooseMode(p.mode, 1);
        // Starts on the bound itself, so the Down key has to leave the port at 1.
        p.remote->setValue(1);
        QTest::keyClick(p.remote, Qt::Key_Down);
        QCOMPARE(dialog.remotePort(), quint16(1));
        // From 1 the first Down gives 0 and the second has to stay there instead of going round to
        // 65535.
        p.local->setValue(1);
        QTest::keyClick(p.local, Qt::Key_Down);
        QTest::keyClick(p.local, Qt::Key_Down);
        QCOMPARE(dialog.localPort(), quint16(0));
        // Remote mode was chosen while the port was still 9000, so "Auto" was kept, and reaching 0
        // afterwards does not turn it into "Required".
        QCOMPARE(p.local->text(), QStringLiteral("Auto"));

        // A remote forward with local port 0 leaves the dialog like any other choice.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // The spy was made just before this click, so nothing typed earlier is part of its count.
        QTest::mouseClick(p.forward, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dialog.mode(), SshCommand::ForwardMode::Remote);
    }

    void forwardDialogCancel()
    {
        PortForwardDialog dialog(nullptr);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        // The returned struct is gone after this statement, but the button belongs to the dialog
        // and lives on.
        QTest::mouseClick(forwardParts(dialog).cancel, Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
    }

    void detectDialogLayout()
    {
        DetectPortsDialog dialog({3000}, nullptr);
        QCOMPARE(dialog.objectName(), QStringLiteral("detectPortsDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Listening Ports"));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.minimumSize(), QSize(420, 320));
        auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(24, 20, 24, 20));
        QCOMPARE(layout->spacing(), 10);
        QCOMPARE(layout->count(), 4);
        auto *heading = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
        QVERIFY(heading);
        QCOMPARE(heading->objectName(), QStringLiteral("authTitle"));
        QCOMPARE(heading->text(), QStringLiteral("Ports listening on the remote host"));
        auto *hint = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
        QVERIFY(hint);
        QCOMPARE(hint->objectName(), QStringLiteral("sectionHint"));
        QVERIFY(hint->wordWrap());
        QCOMPARE(hint->text(), QStringLiteral("Forward selected ports to 127.0.0.1 on this computer. SSH (22) and "
                                              "the Vorlix host API are omitted."));
        QVERIFY(qobject_cast<QListWidget *>(layout->itemAt(2)->widget()));
        // The list is the item with a stretch, so it takes the extra height when the dialog grows.
        QCOMPARE(layout->stretch(2), 1);
        auto *box = qobject_cast<QDialogButtonBox *>(layout->itemAt(3)->widget());
        QVERIFY(box);
        // Asked for by role, because a button box orders its buttons to suit the platform and a
        // position would not hold everywhere.
        QPushButton *ok = box->button(QDialogButtonBox::Ok);
        QVERIFY(ok && box->button(QDialogButtonBox::Cancel));
        QCOMPARE(ok->text(), QStringLiteral("Forward selected"));
        QCOMPARE(ok->objectName(), QStringLiteral("authPrimaryButton"));
        // The sheet's primary look reaches the button the box made before it was renamed.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage okLook = ok->grab().toImage();
        const QImage cancelLook = box->button(QDialogButtonBox::Cancel)->grab().toImage();
        // Compares one pixel a quarter of the height below the centre, to meet the button's
        // background and not its caption. In an image 32 pixels high the centre is row 15 and the
        // pixel is in row 23.
        QVERIFY(okLook.pixelColor(okLook.rect().center() + QPoint(0, okLook.height() / 4))
                != cancelLook.pixelColor(cancelLook.rect().center() + QPoint(0, cancelLook.height() / 4)));

        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        // The first dialog has already been accepted, so cancelling needs a new one; it also shows
        // that an empty list can be opened and cancelled.
        DetectPortsDialog other({}, nullptr);
        QSignalSpy rejected(&other, &QDialog::rejected);
        QTest::mouseClick(other.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
    }

    void detectedPorts_data()
    {
        QTest::addColumn<QList<quint16>>("ports");
        QTest::addColumn<QList<int>>("toggled"); // rows the user toggles with Space
        QTest::addColumn<QList<quint16>>("selected");
        QTest::newRow("as opened") << QList<quint16>{22, 3000, 5173, 8080, 9000} << QList<int>{}
                                   << QList<quint16>{3000, 5173, 8080};
        // Rows count from 0, so 2 and 4 are ports 5173 and 9000: the first loses its tick, the
        // second gains one, which leaves 3000, 8080 and 9000.
        QTest::newRow("untick one, tick one") << QList<quint16>{22, 3000, 5173, 8080, 9000} << QList<int>{2, 4}
                                              << QList<quint16>{3000, 8080, 9000};
        // The same port twice makes two rows, each ticked by itself. The result follows the rows,
        // neither sorted nor merged: 8080, 3000, 8080.
        QTest::newRow("given order, duplicates kept") << QList<quint16>{8080, 5432, 3000, 8080} << QList<int>{}
                                                      << QList<quint16>{8080, 3000, 8080};
        QTest::newRow("none ticked") << QList<quint16>{22, 5432} << QList<int>{} << QList<quint16>{};
        QTest::newRow("empty") << QList<quint16>{} << QList<int>{} << QList<quint16>{};
    }

    void detectedPorts()
    {
        QFETCH(QList<quint16>, ports);
        QFETCH(QList<int>, toggled);
        QFETCH(QList<quint16>, selected);
        DetectPortsDialog dialog(ports, nullptr);
        dialog.show();
        // The window is on screen before the list is given the focus and the Space key.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *list = dialog.findChild<QListWidget *>();
        QCOMPARE(list->count(), ports.size());
        for (int i = 0; i < ports.size(); ++i) {
            QListWidgetItem *item = list->item(i);
            QCOMPARE(item->text(), QString::number(ports.at(i)));
            // The row also carries its port as a number under UserRole, apart from the text it
            // shows.
            QCOMPARE(item->data(Qt::UserRole).toUInt(), uint(ports.at(i)));
            QVERIFY(item->flags() & Qt::ItemIsUserCheckable);
            // Repeats the dialog's own choice of usual ports, so a port added there has to be
            // added here too.
            const bool usual = ports.at(i) == 3000 || ports.at(i) == 5173 || ports.at(i) == 8080;
            QCOMPARE(item->checkState(), usual ? Qt::Checked : Qt::Unchecked);
        }
        // Taken once before the loop, so a row may appear only once in toggled: a second Space
        // would bring back the opening state and fail the check.
        const QList<Qt::CheckState> before = checkStates(list);
        for (int row : toggled) {
            list->setFocus();
            // Space acts on the current row, so the row is made current first.
            list->setCurrentRow(row);
            QTest::keyClick(list, Qt::Key_Space);
            QVERIFY(list->item(row)->checkState() != before.at(row));
        }
        QCOMPARE(dialog.selectedPorts(), selected);
    }
};

// The .moc include below holds the meta-object code for the class above. It is needed because
// Q_OBJECT stands in a .cpp file, and Qt Test finds the private slots through it.
VORLIX_UI_TEST_MAIN(TestPortForwardDialogs)
#include "tst_portforwarddialogs.moc"
