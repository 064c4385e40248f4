#include "UiTestKit.h"

class TestWindowChromeX11 : public QObject
{
    Q_OBJECT
private slots:
    void placeholder() {}
};

VORLIX_UI_TEST_MAIN(TestWindowChromeX11)

#include "tst_window_chrome_x11.moc"
