// What an editor page says when its file changed on disk: a reload that could not read the
// file gives its reason in one sentence and offers to keep only what there is to keep, and
// the question before a save offers Reload without the look of throwing something away.

#include "EditorTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleFactory>

using namespace EditorTestKit;

namespace {

QPushButton *barButton(FileEditorWidget *page, const QString &text)
{
    for (QPushButton *button : diskBar(page)->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QString barText(FileEditorWidget *page)
{
    QStringList texts;
    for (QLabel *label : diskBar(page)->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(u' ');
}

// A style that puts icons on dialog buttons, as desktop themes do: a discard button gets one.
class IconButtonsStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    QIcon standardIcon(StandardPixmap pixmap, const QStyleOption *option, const QWidget *widget) const override
    {
        if (pixmap == SP_DialogDiscardButton) {
            QPixmap bin(16, 16);
            bin.fill(Qt::red);
            return QIcon(bin);
        }
        return QProxyStyle::standardIcon(pixmap, option, widget);
    }
};

} // namespace

class TestDiskBar : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(waitSettled()); }

    // A clean page whose file turned into bytes that are not UTF-8.
    void unreadableReload()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("notes.txt"), "plain\n");
        auto page = openPage(path);
        QVERIFY(!page->isDirty());
        ws.write(QStringLiteral("notes.txt"), "caf\xe9\n");
        QTRY_VERIFY_WITH_TIMEOUT(!diskBar(page.get())->isHidden(), 10000);
        const QString text = barText(page.get());
        QVERIFY2(text.contains(QStringLiteral("The file could not be read again: ")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("..")), qPrintable(text));
        QVERIFY(barButton(page.get(), FileEditorWidget::tr("Try Again"))->isVisibleTo(page.get()));
        // Nothing typed: nothing to keep.
        QPushButton *keep = barButton(page.get(), FileEditorWidget::tr("Keep My Changes"));
        QVERIFY(keep);
        QVERIFY(!keep->isVisibleTo(page.get()));
        QCOMPARE(page->documentText(), QStringLiteral("plain\n"));
        // Once there is text of the user's, it can be kept.
        type(page.get(), QStringLiteral("mine"));
        QVERIFY(page->isDirty());
        QTRY_VERIFY(keep->isVisibleTo(page.get()));
    }

    void reloadInTheQuestionHasNoBin()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("notes.txt"), "mine\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("typed"));
        ws.write(QStringLiteral("notes.txt"), "theirs\n");
        QTRY_VERIFY_WITH_TIMEOUT(!diskBar(page.get())->isHidden(), 10000);
        const QString styleName = QApplication::style()->name();
        QApplication::setStyle(new IconButtonsStyle(QStyleFactory::create(styleName)));
        const auto restore = qScopeGuard([styleName] { QApplication::setStyle(styleName); });
        UiTestKit kit;
        bool reloadSeen = false;
        bool reloadHasIcon = true;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel, [&] {
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QAbstractButton *reload = shown ? shown->button(QMessageBox::Discard) : nullptr;
            reloadSeen = reload && reload->text() == FileEditorWidget::tr("Reload");
            reloadHasIcon = reload && !reload->icon().isNull();
        });
        QVERIFY(page->save());
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QVERIFY(reloadSeen);
        QVERIFY(!reloadHasIcon);
    }
};

VORLIX_UI_TEST_MAIN(TestDiskBar)
#include "tst_disk_bar.moc"
