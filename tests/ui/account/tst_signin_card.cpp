// The first-run card: its width, its texts and buttons, hiding by Escape and by a press
// beside it, and the veil of each theme over the window colour.

#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/account/SignInPromptOverlay.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Found by object name and used unchecked by the tests, so the name must match the one the overlay
// gives its card.
QFrame *card(SignInPromptOverlay &overlay)
{
    return overlay.findChild<QFrame *>(QStringLiteral("signInPromptCard"));
}

// As the window places it: a child covering its host, however narrow.
struct Hosted
{
    // The host has no layout, so the overlay gets its geometry by hand. The host owns the overlay
    // as its parent and deletes it.
    explicit Hosted(int width)
        : overlay(new SignInPromptOverlay(&host))
    {
        host.resize(width, 640);
        overlay->setGeometry(host.rect());
    }
    bool show()
    {
        host.show();
        if (!UiTestKit::waitExposed(&host))
            return false;
        // Applies a pending layout now, so that the card's geometry can be read as soon as this
        // returns.
        overlay->layout()->activate();
        return true;
    }
    // Declared before the overlay because members are built in this order and the overlay's
    // constructor receives the host as its parent.
    QWidget host;
    SignInPromptOverlay *overlay;
};

// `top` with its alpha laid over the opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    // Adding 0.5 before the cut to int rounds to nearest. For red 38 at alpha 160 over 255: 38 *
    // 160/255 + 255 * 95/255 + 0.5 = 119.3, giving 119.
    const double a = top.alphaF();
    const auto mix = [a](int t, int b) { return int(t * a + b * (1.0 - a) + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// Allows one step per channel, since the painter's blending may round differently from over().
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 && qAbs(a.blue() - b.blue()) <= 1;
}

} // namespace

class TestSignInCard : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row too, so the theme chosen by a veil() row does not colour later
    // tests.
    void cleanup() { UiTestKit::settings()->setThemeMode(AppSettings::System); }

    // As the window shows it, over a window already on screen: the card is at its width and
    // centred in the frame that shows it, with no layout pass left queued for later.
    void laidOutAsItShows()
    {
        // Built by hand and not with Hosted, whose show() activates the layout and would hide a
        // pass still pending.
        QWidget host;
        host.resize(1180, 733);
        auto *overlay = new SignInPromptOverlay(&host);
        // Without this the overlay would appear together with the host, and the test needs it to
        // show later, over a window already exposed.
        overlay->hide();
        host.show();
        QVERIFY(UiTestKit::waitExposed(&host));
        overlay->setGeometry(host.rect());
        overlay->show();
        QFrame *frame = card(*overlay);
        QCOMPARE(frame->width(), 400);
        // One pixel is allowed for integer centres: a 400 wide card at x 390 in 1180 ends at 789,
        // so its centre is 589 against 590.
        QVERIFY(qAbs(frame->geometry().center().x() - overlay->width() / 2) <= 1);
        auto *title = overlay->findChild<QLabel *>(QStringLiteral("signInPromptTitle"));
        QVERIFY(title);
        // The title must fill the card between the layout's margins, which shows that the card's
        // inner layout has run as well.
        QCOMPARE(title->width(), frame->contentsRect().width() - frame->layout()->contentsMargins().left()
                                     - frame->layout()->contentsMargins().right());
    }

    // The rows cover three cases: at 300, leaving 48 would give 252, but the card stays at 280; at
    // 400 it is 400 - 48 = 352; at 1000 it stops at 400.
    void cardWidth_data()
    {
        QTest::addColumn<int>("overlayWidth");
        QTest::addColumn<int>("cardWidth");
        QTest::newRow("300") << 300 << 280;
        QTest::newRow("400") << 400 << 352;
        QTest::newRow("1000") << 1000 << 400;
    }
    void cardWidth()
    {
        QFETCH(int, overlayWidth);
        QFETCH(int, cardWidth);
        Hosted hosted(overlayWidth);
        QVERIFY(hosted.show());
        SignInPromptOverlay &overlay = *hosted.overlay;
        QCOMPARE(card(overlay)->width(), cardWidth);
        // Centred across the overlay.
        const QRect geometry = card(overlay)->geometry();
        // Centring is checked only when the card fits with 48 to spare, so the 300 row skips it.
        // At 400 the card spans 24 to 375, leaving 24 on both sides.
        if (overlayWidth - 48 >= cardWidth)
            QVERIFY(qAbs(geometry.left() - (overlayWidth - geometry.right() - 1)) <= 1);
    }

    void textsAndShadow()
    {
        SignInPromptOverlay overlay;
        QCOMPARE(overlay.objectName(), QStringLiteral("signInPromptOverlay"));
        QCOMPARE(overlay.findChild<QLabel *>(QStringLiteral("signInPromptTitle"))->text(),
                 QStringLiteral("Welcome to Vorlix"));
        // Compared as one list, so the order of the feature lines counts as well as their wording.
        QStringList features;
        for (QLabel *label : overlay.findChildren<QLabel *>(QStringLiteral("signInPromptFeature")))
            features << label->text();
        QCOMPARE(features, (QStringList{"Cloud Agents and models after you sign in",
                                        "Your local files stay on this computer",
                                        "Skip now — you can sign in later anytime"}));
        QCOMPARE(overlay.findChildren<QLabel *>(QStringLiteral("signInPromptDot")).size(), 3);
        QCOMPARE(overlay.findChild<QPushButton *>(QStringLiteral("signInPromptPrimary"))->text(), QStringLiteral("Sign in"));
        QCOMPARE(overlay.findChild<QPushButton *>(QStringLiteral("signInPromptSecondary"))->text(),
                 QStringLiteral("Create account"));
        QCOMPARE(overlay.findChild<QPushButton *>(QStringLiteral("signInPromptSkip"))->text(), QStringLiteral("Skip"));
        // The cast gives null for a missing effect or one of another type, and QVERIFY then ends
        // the test before the shadow is read.
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(card(overlay)->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 48.0);
        QCOMPARE(shadow->offset(), QPointF(0, 14));
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 90));
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("button");
        // Signals travel as SIGNAL() strings because a data column needs a plain value, and
        // QSignalSpy accepts that form.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("sign in") << "signInPromptPrimary" << QByteArray(SIGNAL(signInRequested()));
        QTest::newRow("create account") << "signInPromptSecondary" << QByteArray(SIGNAL(registerRequested()));
        QTest::newRow("skip") << "signInPromptSkip" << QByteArray(SIGNAL(skipped()));
    }
    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, signal);
        SignInPromptOverlay overlay;
        QSignalSpy spy(&overlay, signal.constData());
        // A second spy proves that signing in or registering does not also report a skip. In the
        // skip row both spies watch the same signal and each counts one.
        QSignalSpy skipped(&overlay, &SignInPromptOverlay::skipped);
        overlay.findChild<QPushButton *>(button)->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(skipped.count(), button == QLatin1String("signInPromptSkip") ? 1 : 0);
    }

    void hidingIsNotSkipping_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("Escape") << "escape" << true;
        QTest::newRow("press beside the card") << "beside" << true;
        QTest::newRow("press on the card") << "card" << false;
        QTest::newRow("another key") << "key" << false;
    }
    // Hiding the card and choosing Skip are separate outcomes: in every row skipped() stays
    // silent, whether or not the overlay hides.
    void hidingIsNotSkipping()
    {
        QFETCH(QString, how);
        QFETCH(bool, hidden);
        Hosted hosted(1000);
        QVERIFY(hosted.show());
        SignInPromptOverlay &overlay = *hosted.overlay;
        QSignalSpy skipped(&overlay, &SignInPromptOverlay::skipped);
        // Both presses are sent to the overlay itself, so its handling of the position decides.
        // The card is 400 wide in 1000 and starts near x 300, which leaves (10, 10) beside it,
        // while the last branch lands just inside its corner.
        if (how == QLatin1String("escape"))
            QTest::keyClick(&overlay, Qt::Key_Escape);
        else if (how == QLatin1String("key"))
            QTest::keyClick(&overlay, Qt::Key_A);
        else if (how == QLatin1String("beside"))
            QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
        else
            QTest::mousePress(&overlay, Qt::LeftButton, {}, card(overlay)->geometry().topLeft() + QPoint(4, 4));
        QCOMPARE(overlay.isHidden(), hidden);
        QCOMPARE(skipped.count(), 0);
    }

    void veil_data()
    {
        // The theme is stored as an int and cast back to ThemeMode in veil().
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("veil");
        QTest::newRow("light") << int(AppSettings::Light) << QColor(38, 37, 30, 160);
        QTest::newRow("dark") << int(AppSettings::Dark) << QColor(10, 10, 8, 220);
        QTest::newRow("classic light") << int(AppSettings::ClassicLight) << QColor(38, 37, 30, 160);
        QTest::newRow("classic dark") << int(AppSettings::ClassicDark) << QColor(10, 10, 8, 220);
    }
    void veil()
    {
        QFETCH(int, theme);
        QFETCH(QColor, veil);
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(theme));
        Hosted hosted(1000);
        QVERIFY(hosted.show());
        SignInPromptOverlay &overlay = *hosted.overlay;
        const QColor window = overlay.palette().color(QPalette::Window);
        // Ties the row to the theme in effect: a light window colour must go with alpha 160 and a
        // dark one with 220, so a theme that did not switch fails here.
        QCOMPARE(window.lightness() > 127, veil.alpha() == 160);
        const QImage image = overlay.grab().toImage();
        // Pixel (6, 6) lies well outside the centred card, so it shows the veil alone.
        const QColor seen = image.pixelColor(6, 6);
        const QColor expected = over(veil, window);
        QVERIFY2(near(seen, expected), qPrintable(seen.name() + QStringLiteral(" != ") + expected.name()));
    }
};

// As the class uses Q_OBJECT in a .cpp file, its moc output is included below.
VORLIX_UI_TEST_MAIN(TestSignInCard)
#include "tst_signin_card.moc"
