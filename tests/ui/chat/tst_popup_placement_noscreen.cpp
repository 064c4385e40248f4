/*
 * Checks that boundsFor, given no widget and no screen, falls back to a 1280 x 720 area shrunk by
 * 8 on each side, even for a null anchor.
 */
#include "ui/chat/PopupPlacement.h"

#include <QTest>

// Without an application there is no screen at all.
class TestPopupPlacementNoScreen : public QObject
{
    Q_OBJECT

private slots:
    void fallsBackTo1280x720()
    {
        // Inclusive edges: 1279 - 8 = 1271 and 719 - 8 = 711.
        QCOMPARE(PopupPlacement::boundsFor(nullptr, QRect(100, 100, 10, 18)),
                 QRect(QPoint(8, 8), QPoint(1271, 711)));
        QCOMPARE(PopupPlacement::boundsFor(nullptr, QRect()), QRect(QPoint(8, 8), QPoint(1271, 711)));
    }
};

QTEST_APPLESS_MAIN(TestPopupPlacementNoScreen)
#include "tst_popup_placement_noscreen.moc"
