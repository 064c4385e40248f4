/*
 * Drives a password row through its two child widgets: the line edit inside it and the checkable
 * eye button, which is found by object name. Toggling the eye has to change the edit's echo mode,
 * the eye's tooltip and the colour of its icon together, and the tests read them back after a
 * toggle. Clearing the secret has to undo a reveal as well as the text. The tests build their own
 * fields but share the application's theme manager, so the one that applies a theme ends by
 * applying the light one.
 */
#include "UiTestKit.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/PasswordLineEdit.h"
#include "ui/workbench/ThemeManager.h"

#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Null when the field has no child of that name; names() checks for that, the other tests use the
// pointer directly.
QToolButton *eyeOf(PasswordLineEdit &field)
{
    return field.findChild<QToolButton *>(QStringLiteral("authEyeButton"));
}

// Whether the eye's icon has a pixel of `color` (antialiasing leaves the strokes' cores exact).
bool eyePainted(QToolButton *eye, const QColor &color)
{
    // The loops below use the image's own size, because on a scaled screen the pixmap can hold
    // more than 16 x 16 pixels.
    const QImage image = eye->icon().pixmap(16, 16).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A half-covered edge pixel has an alpha below 255 and does not count. rgb() drops the
            // alpha of both colours, so only red, green and blue are compared.
            if (c.alpha() == 255 && c.rgb() == color.rgb())
                return true;
        }
    }
    return false;
}

} // namespace

class TestPasswordField : public QObject
{
    Q_OBJECT
private slots:
    void names()
    {
        PasswordLineEdit field(UiTestKit::app()->themeManager());
        QCOMPARE(field.objectName(), QStringLiteral("authSecretRow"));
        QCOMPARE(field.edit()->objectName(), QStringLiteral("authSecretEdit"));
        QVERIFY(eyeOf(field));
        QCOMPARE(field.edit()->echoMode(), QLineEdit::Password);
        QVERIFY(!field.edit()->hasFrame());
        // Reached with Tab but not focused by a click, which focusStaysInTheField() depends on.
        QCOMPARE(eyeOf(field)->focusPolicy(), Qt::TabFocus);
        QVERIFY(eyeOf(field)->isCheckable());
    }

    void revealAndHide_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(ThemeManager::Light);
        QTest::newRow("dark") << int(ThemeManager::Dark);
    }

    void revealAndHide()
    {
        QFETCH(int, theme);
        // Applied before the palette is read and the field is built, so the expected colours and
        // the painted icon belong to the same theme.
        UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::ResolvedTheme(theme));
        const BrandPalette palette = BrandPalette::current();
        PasswordLineEdit field(UiTestKit::app()->themeManager());
        QToolButton *eye = eyeOf(field);
        QCOMPARE(eye->toolTip(), QStringLiteral("Show password"));
        QVERIFY(eyePainted(eye, palette.textMuted));
        eye->setChecked(true);
        QCOMPARE(field.edit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->toolTip(), QStringLiteral("Hide password"));
        QVERIFY(eyePainted(eye, palette.accent));
        // Finding the accent alone would also pass for an icon that was only partly recoloured.
        QVERIFY(!eyePainted(eye, palette.textMuted));
        eye->setChecked(false);
        QCOMPARE(field.edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->toolTip(), QStringLiteral("Show password"));
        QVERIFY(eyePainted(eye, palette.textMuted));
        UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::Light);
    }

    void clearSecretLeavesNothingBehind()
    {
        PasswordLineEdit field(UiTestKit::app()->themeManager());
        field.show();
        QVERIFY(UiTestKit::waitExposed(&field));
        field.edit()->setFocus();
        // Typed as key events, because setText() would clear the undo history that the end of this
        // test tries to walk back.
        QTest::keyClicks(field.edit(), QStringLiteral("hunter2"));
        QCOMPARE(field.text(), QStringLiteral("hunter2"));
        // Revealed first, so that clearSecret() has an echo mode, a checked eye and a tooltip to
        // put back.
        eyeOf(field)->setChecked(true);
        field.clearSecret();
        QVERIFY(field.text().isEmpty());
        QCOMPARE(field.edit()->echoMode(), QLineEdit::Password);
        QVERIFY(!eyeOf(field)->isChecked());
        QCOMPARE(eyeOf(field)->toolTip(), QStringLiteral("Show password"));
        // Undo, after a reveal too, brings back no character of the secret.
        eyeOf(field)->setChecked(true);
        // Ten undos outnumber the seven typed characters, so even one step for each character
        // would reach the start of the history.
        for (int i = 0; i < 10; ++i)
            field.edit()->undo();
        // The shortcut takes the edit's key handling, not the slot called above.
        QTest::keyClick(field.edit(), Qt::Key_Z, Qt::ControlModifier);
        for (QChar c : QStringLiteral("hunter2"))
            QVERIFY2(!field.text().contains(c), qPrintable(field.text()));
    }

    void focusStaysInTheField()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *field = new PasswordLineEdit(UiTestKit::app()->themeManager());
        // Gives Tab another place to go, so that landing on the eye below shows the focus order.
        auto *after = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(after);
        host.show();
        QVERIFY(UiTestKit::waitExposed(&host));
        host.activateWindow();
        field->edit()->setFocus();
        // A widget has the focus only in an active window, and the activation arrives later
        // through the event loop.
        QTRY_VERIFY(field->edit()->hasFocus());
        QToolButton *eye = eyeOf(*field);
        QTest::mouseClick(eye, Qt::LeftButton);
        QVERIFY(eye->isChecked());
        QVERIFY(field->edit()->hasFocus());
        QTest::keyClick(field->edit(), Qt::Key_Tab);
        QTRY_VERIFY(eye->hasFocus());
    }

    void signalsAreForwarded()
    {
        PasswordLineEdit field(UiTestKit::app()->themeManager());
        // The spies listen to the outer field while the text and the key go to the inner edit, so
        // a count of 1 means forwarded exactly once.
        QSignalSpy returned(&field, &PasswordLineEdit::returnPressed);
        QSignalSpy changed(&field, &PasswordLineEdit::textChanged);
        field.edit()->setText(QStringLiteral("abc"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("abc"));
        QTest::keyClick(field.edit(), Qt::Key_Return);
        QCOMPARE(returned.count(), 1);
        field.setPlaceholderText(QStringLiteral("Passphrase"));
        QCOMPARE(field.edit()->placeholderText(), QStringLiteral("Passphrase"));
    }
};

VORLIX_UI_TEST_MAIN(TestPasswordField)

#include "tst_passwordfield.moc"
