/*
 * Builds a real file change card in a shown window for each case and reads back what a user would
 * see: the name with its suffixes, the change counts, the review buttons, the diff body and the
 * expand control. Host sets the scene and finds child widgets by object name, so the tests depend
 * on those names as well as on the card's public calls. Apart from quickChevronClicks(), the tests
 * that expand a card read the result at once, with motionEnabled off or a false second argument to
 * setExpanded().
 */
#include "support/ChatTestServices.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatSlimDiffView.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using Kind = ChatFileChangeCard::Kind;

// A diff whose body (everything below the file headers) has `bodyLines` lines: the hunk
// header and then changed lines.
QString diffWithBody(int bodyLines)
{
    QString diff = QStringLiteral("--- a/src/x.cpp\n+++ b/src/x.cpp\n@@ -1,%1 +1,%1 @@").arg(bodyLines);
    for (int i = 1; i < bodyLines; ++i)
        diff += (i % 2 ? QStringLiteral("\n-old %1") : QStringLiteral("\n+new %1")).arg(i);
    return diff;
}

// The window owns the layout and the card, so `card` is a plain pointer that stays valid as long
// as the Host does.
struct Host
{
    QWidget window;
    ChatFileChangeCard *card = nullptr;

    Host(const QString &path, const QString &diff, Kind kind, bool pending)
    {
        auto *layout = new QVBoxLayout(&window);
        card = new ChatFileChangeCard(chatServicesOfApp().themeManager, path, diff, kind, &window, pending);
        layout->addWidget(card);
        // The stretch takes the spare height of the 600-pixel window, which would otherwise be
        // given to the card and distort the heights read later.
        layout->addStretch(1);
        window.resize(500, 600);
        window.show();
        // Lets the show and layout events run, so that heights and visibility are settled before a
        // test reads them.
        QCoreApplication::processEvents();
    }

    template <class T>
    T *find(const char *name) const
    {
        // The search covers all descendants and gives null unless both the type and the object
        // name match, so renaming a child in the card means renaming it here.
        return card->findChild<T *>(QLatin1String(name));
    }
    QWidget *body() const { return find<QWidget>("chatFileBody"); }
    ChatSlimDiffView *slim() const { return card->findChild<ChatSlimDiffView *>(); }
    QPushButton *more() const { return find<QPushButton>("chatDiffMore"); }
    QString name() const { return find<QLabel>("chatFileName")->text(); }
    // isVisibleTo() leaves the state of the window out of the answer. A false result means that at
    // least one of the two buttons is hidden.
    bool reviewShown() const
    {
        return find<QPushButton>("chatFileAccept")->isVisibleTo(card)
               && find<QPushButton>("chatFileReject")->isVisibleTo(card);
    }
    int animations() const
    {
        // An animation that was handed to deleteLater() is still a child until its event runs.
        // Flushing those events first leaves just the live animations to be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(body()->findChildren<QPropertyAnimation *>(QStringLiteral("chatFileExpandAnim")).size());
    }
};

} // namespace

class TestFileChangeCard : public QObject
{
    Q_OBJECT

private slots:
    void states_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("bodyLines");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("review");
        QTest::addColumn<bool>("bodyShown");
        QTest::addColumn<QString>("collapsedMore");
        QTest::addColumn<QString>("expandedMore");
        // The count in the button text includes the hunk header: 12 here stands for the header and
        // 11 changed lines.
        QTest::newRow("modified, 12 lines") << "src/x.cpp" << 12 << int(ChatFileChangeCard::Modified) << false
                                            << "x.cpp" << false << true << "Show more · 12 lines"
                                            << "Show less";
        QTest::newRow("modified, staged") << "src/x.cpp" << 3 << int(ChatFileChangeCard::Modified) << true
                                          << "x.cpp  ·  review" << true << true << "" << "";
        // A deletion still waiting for a verdict can be undone like any other change.
        QTest::newRow("deleted, pending") << "src/x.cpp" << 12 << int(ChatFileChangeCard::Deleted) << true
                                          << "x.cpp  ·  deleted  ·  review" << true << false << "" << "";
        QTest::newRow("added, pending") << "src/x.cpp" << 3 << int(ChatFileChangeCard::Added) << true
                                        << "x.cpp  ·  new  ·  review" << true << true << "" << "";
        // This row and the next one pin the limit: a body of 8 lines gets no button, and a body of
        // 9 does.
        QTest::newRow("8 lines") << "src/x.cpp" << 8 << int(ChatFileChangeCard::Modified) << false << "x.cpp"
                                 << false << true << "" << "";
        QTest::newRow("9 lines") << "src/x.cpp" << 9 << int(ChatFileChangeCard::Modified) << false << "x.cpp"
                                 << false << true << "Show more · 9 lines" << "Show less";
        QTest::newRow("empty path") << "" << 3 << int(ChatFileChangeCard::Modified) << false << "" << false
                                    << true << "" << "";
    }
    void states()
    {
        QFETCH(QString, path);
        QFETCH(int, bodyLines);
        QFETCH(int, kind);
        QFETCH(bool, pending);
        QFETCH(QString, collapsedMore);
        QFETCH(QString, expandedMore);
        // The kind travels through the table as an int and is cast back to the enum here.
        Host host(path, diffWithBody(bodyLines), Kind(kind), pending);
        // QTEST fetches the named column itself, which is why "name", "review" and "bodyShown"
        // have no QFETCH above.
        QTEST(host.name(), "name");
        QTEST(host.reviewShown(), "review");
        QTEST(host.body()->isVisible(), "bodyShown");
        QVERIFY(!host.card->expanded);
        QCOMPARE(host.find<QToolButton>("chatFileChevron")->text(), QStringLiteral("\u203A"));
        // A hidden button is read as an empty QString, so one comparison checks both its
        // visibility and its text.
        QCOMPARE(host.more()->isVisibleTo(host.card) ? host.more()->text() : QString(), collapsedMore);
        host.card->setExpanded(true, false);
        QCOMPARE(host.find<QToolButton>("chatFileChevron")->text(), QStringLiteral("\u2304"));
        QCOMPARE(host.more()->isVisibleTo(host.card) ? host.more()->text() : QString(), expandedMore);
        // The flag and the chevron of a deleted file do change on expanding, as checked above, but
        // its body and diff stay hidden.
        if (kind == ChatFileChangeCard::Deleted) {
            QVERIFY(!host.body()->isVisibleTo(host.card));
            QVERIFY(!host.slim()->isVisibleTo(host.card));
        }
        QVERIFY(host.find<QLabel>("chatFileIcon"));
        // The label shows the last part of the path, while the tooltip keeps the whole: "x.cpp"
        // against "src/x.cpp".
        QCOMPARE(host.find<QLabel>("chatFileName")->toolTip(), path);
    }

    void headersOnly()
    {
        // With nothing below the file headers there is no preview to show while collapsed;
        // expanding shows the diff view, still without a button.
        Host host("a.txt", "--- a/a.txt\n+++ b/a.txt", ChatFileChangeCard::Modified, false);
        QVERIFY(!host.slim()->isVisibleTo(host.card));
        QVERIFY(!host.more()->isVisibleTo(host.card));
        QVERIFY(!host.body()->isVisibleTo(host.card));
        host.card->setExpanded(true, false);
        QVERIFY(host.slim()->isVisibleTo(host.card));
        QVERIFY(!host.more()->isVisibleTo(host.card));
    }

    void counts()
    {
        Host host("a.txt", "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1 @@\n-a\n-b\n c", ChatFileChangeCard::Modified,
                  false);
        // A count of zero hides its label. This diff has two removed lines and one context line,
        // so just the removed label shows.
        QVERIFY(!host.find<QLabel>("chatFileStatsAdd")->isVisibleTo(host.card));
        auto *removed = host.find<QLabel>("chatFileStatsDel");
        QVERIFY(removed->isVisibleTo(host.card));
        // The escape takes four hex digits, so this is the minus sign U+2212 followed by "2", not
        // an ASCII hyphen.
        QCOMPARE(removed->text(), QStringLiteral("\u22122"));
        // The hunk header claims one added line but three follow, and the label must say +3: the
        // lines are counted, not the header. `removed` is used again below, so the update has to
        // keep the same label widgets.
        host.card->updatePreview("b.txt", "@@ -1 +1 @@\n+x\n+y\n+z", ChatFileChangeCard::Modified);
        QCOMPARE(host.find<QLabel>("chatFileStatsAdd")->text(), QStringLiteral("+3"));
        QVERIFY(host.find<QLabel>("chatFileStatsAdd")->isVisibleTo(host.card));
        QVERIFY(!removed->isVisibleTo(host.card));
        QCOMPARE(host.name(), QStringLiteral("b.txt"));
    }

    // "  ·  review" stays after the review settles, until the card is refreshed.
    void reviewSuffix()
    {
        Host host("a.txt", diffWithBody(3), ChatFileChangeCard::Added, true);
        host.card->setPendingApply(false);
        QVERIFY(!host.reviewShown());
        QCOMPARE(host.name(), QStringLiteral("a.txt  ·  new  ·  review"));
        host.card->updatePreview("a.txt", diffWithBody(3), ChatFileChangeCard::Added);
        QCOMPARE(host.name(), QStringLiteral("a.txt  ·  new"));
    }

    void reviewSignals()
    {
        Host host("src/a.txt", diffWithBody(3), ChatFileChangeCard::Modified, true);
        QSignalSpy accepted(host.card, &ChatFileChangeCard::acceptRequested);
        QSignalSpy rejected(host.card, &ChatFileChangeCard::rejectRequested);
        // Both buttons are clicked on one card. Accepting must not silence the later reject,
        // because settling the review is left to setPendingApply().
        host.find<QPushButton>("chatFileAccept")->click();
        host.find<QPushButton>("chatFileReject")->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.first().first().toString(), QStringLiteral("src/a.txt"));
        QCOMPARE(rejected.size(), 1);
    }

    void quickChevronClicks()
    {
        Host host("a.txt", diffWithBody(20), ChatFileChangeCard::Modified, false);
        auto *chevron = host.find<QToolButton>("chatFileChevron");
        const int collapsedHeight = host.body()->height();
        chevron->click();
        QCOMPARE(host.animations(), 1);
        QVERIFY(host.card->expanded);
        // The second click comes once the body has begun to grow (or finished growing).
        QTRY_VERIFY(host.body()->height() != collapsedHeight);
        // Nothing may run between this reading and the click below, or the height would move on
        // and no longer equal the start value of the new animation.
        const int heightNow = host.body()->height();
        chevron->click();
        // The second click has to replace the running animation: two at once would both drive the
        // height of the body.
        QCOMPARE(host.animations(), 1);
        QVERIFY(!host.card->expanded);
        auto *animation = host.body()->findChild<QPropertyAnimation *>(QStringLiteral("chatFileExpandAnim"));
        // The way back starts from the height reached so far, not from the full one, so the body
        // doesn't jump.
        QCOMPARE(animation->startValue().toInt(), heightNow);
        // The collapsed height is nine rows plus the button, which stays visible because 20 lines
        // are over the limit.
        QCOMPARE(animation->endValue().toInt(), 9 * ChatSlimDiffView::kRowHeight
                                                    + host.more()->sizeHint().height());
        QTRY_COMPARE(host.animations(), 0);
        // 16777215 is Qt's QWIDGETSIZE_MAX. The height limit must be lifted once the animation
        // ends, or the body could not grow with later content.
        QCOMPARE(host.body()->maximumHeight(), 16777215);
        QCOMPARE(host.more()->text(), QStringLiteral("Show more · 20 lines"));
    }

    void motionOff()
    {
        Host host("a.txt", diffWithBody(20), ChatFileChangeCard::Modified, false);
        // With motion off a click has to reach its final state before it returns, so no check
        // below waits. The chevron, the button and the header each toggle the same `expanded` flag
        // in turn.
        host.card->motionEnabled = false;
        host.find<QToolButton>("chatFileChevron")->click();
        QVERIFY(host.card->expanded);
        QCOMPARE(host.animations(), 0);
        QCOMPARE(host.more()->text(), QStringLiteral("Show less"));
        host.more()->click();
        QVERIFY(!host.card->expanded);
        QTest::mouseRelease(host.find<QWidget>("chatFileHeader"), Qt::LeftButton, {}, QPoint(3, 14));
        QVERIFY(host.card->expanded);
        QCOMPARE(host.animations(), 0);
    }

    void releaseTargets()
    {
        Host host("src/a.txt", diffWithBody(20), ChatFileChangeCard::Modified, false);
        host.card->motionEnabled = false;
        QSignalSpy opened(host.card, &ChatFileChangeCard::openRequested);
        // A release on the name opens the file and must not also reach the header, which would
        // toggle the card. The release on the header below checks the opposite: it toggles and
        // opens nothing.
        QTest::mouseRelease(host.find<QLabel>("chatFileName"), Qt::LeftButton, {}, QPoint(2, 5));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("src/a.txt"));
        QVERIFY(!host.card->expanded);
        QTest::mouseRelease(host.find<QWidget>("chatFileHeader"), Qt::LeftButton, {}, QPoint(3, 14));
        QVERIFY(host.card->expanded);
        QCOMPARE(opened.size(), 1);
    }
};

QTEST_MAIN(TestFileChangeCard)
#include "tst_filechangecard.moc"
