// The wrapping label's remembered heights: after any change that moves its text, the label
// answers what a plain wrapping QLabel set up the same way answers.

#include "UiTestKit.h"

#include "ui/workbench/WrappingLabel.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

using Change = std::function<void(QLabel *)>;

const QString kText = QStringLiteral(
    "Open a folder to start coding. Sign in to use cloud Agents through the server, local files "
    "never need a cloud key.");
// Fewer widths than the label remembers, so that every answer after a change could come
// from what it remembered before.
const int kWidths[] = {90, 240, 480};

// Asks in the fixed order of kWidths, so two lists can be compared entry by entry. On the wrapping
// label the first call also gives it heights to remember.
QList<int> heights(const QLabel *label)
{
    QList<int> out;
    for (int width : kWidths)
        out << label->heightForWidth(width);
    return out;
}

} // namespace

// Lets QtTest store the function in a data column and fetch it again. It stands outside the
// unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Change)

class TestWrappingLabel : public QObject
{
    Q_OBJECT
private slots:
    void answersAsAPlainLabel_data()
    {
        QTest::addColumn<Change>("change");
        // Each change takes a QLabel pointer, so the very same function can be applied to the
        // plain label and to the wrapping one.
        QTest::newRow("longer text") << Change([](QLabel *l) { l->setText(kText + QLatin1Char(' ') + kText); });
        QTest::newRow("shorter text") << Change([](QLabel *l) { l->setText(QStringLiteral("Open")); });
        QTest::newRow("rich text") << Change([](QLabel *l) {
            l->setText(QStringLiteral("<b>Open a folder</b> to start <i>coding</i>, or sign in."));
        });
        QTest::newRow("font") << Change([](QLabel *l) {
            QFont font = l->font();
            font.setPixelSize(24);
            l->setFont(font);
        });
        QTest::newRow("style sheet font") << Change([](QLabel *l) { l->setStyleSheet(QStringLiteral("font-size: 22px;")); });
        // Leaves text and font alone but takes 2 * 30 + 2 * 3 = 66 pixels from the width the text
        // can use, so heights remembered for the full width no longer hold.
        QTest::newRow("style sheet padding") << Change([](QLabel *l) {
            l->setStyleSheet(QStringLiteral("padding: 0 30px; border: 3px solid red;"));
        });
        // Narrows the text by 25 + 35 = 60 pixels and adds 10 to the height, again without
        // touching the text.
        QTest::newRow("contents margins") << Change([](QLabel *l) { l->setContentsMargins(25, 0, 35, 10); });
        QTest::newRow("margin") << Change([](QLabel *l) { l->setMargin(20); });
        QTest::newRow("indent") << Change([](QLabel *l) { l->setIndent(40); });
        QTest::newRow("frame") << Change([](QLabel *l) {
            l->setFrameStyle(QFrame::Box | QFrame::Plain);
            l->setLineWidth(6);
        });
        QTest::newRow("no wrapping") << Change([](QLabel *l) { l->setWordWrap(false); });
        // As plain text the tags are shown as characters and not interpreted, so they take up room
        // of their own.
        QTest::newRow("plain format") << Change([](QLabel *l) {
            l->setTextFormat(Qt::PlainText);
            l->setText(QStringLiteral("<b>bold</b> ") + kText);
        });
    }

    void answersAsAPlainLabel()
    {
        QFETCH(Change, change);
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *plain = new QLabel(&host);
        // Only the plain label is told to wrap. The wrapping label has to do so by itself, or the
        // first comparison would already differ.
        plain->setWordWrap(true);
        auto *wrapping = new WrappingLabel(&host);
        for (QLabel *label : {plain, static_cast<QLabel *>(wrapping)}) {
            label->setText(kText);
            layout->addWidget(label);
        }
        host.resize(300, 400);
        host.show();
        QVERIFY(UiTestKit::waitExposed(&host));
        // Besides checking the starting point, this asks for every width once, so that outdated
        // answers would be there to show up after the change.
        QCOMPARE(heights(wrapping), heights(plain));

        change(plain);
        // The setters of QLabel used here are not virtual, so a call through the base pointer runs
        // QLabel's own code. The wrapping label has to notice the change by other means than
        // overriding them.
        change(wrapping);
        // Delivers events that the change has posted, such as layout requests, before the heights
        // are asked for again.
        QCoreApplication::processEvents();
        QCOMPARE(heights(wrapping), heights(plain));
    }
};

VORLIX_UI_TEST_MAIN(TestWrappingLabel)
#include "tst_wrapping_label.moc"
