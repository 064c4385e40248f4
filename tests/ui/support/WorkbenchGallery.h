#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

// The workbench chrome built as plain widgets that carry the style sheets' object names and
// properties, so the sheets can be looked at and sampled without the services behind them.
class WorkbenchGallery : public QWidget
{
public:
    explicit WorkbenchGallery(QWidget *parent = nullptr);

    QWidget *topBar = nullptr;
    QPushButton *windowCloseButton = nullptr;
    QWidget *verticalBar = nullptr;
    QWidget *horizontalBar = nullptr;
    QToolButton *checkedVertical = nullptr;
    QToolButton *checkedHorizontal = nullptr;
    QLabel *badge = nullptr;
    QLabel *sidePanelSubtitle = nullptr;
    QStatusBar *statusBar = nullptr;
    // Local, "connecting", "connected".
    QList<QPushButton *> remoteButtons;
    // "agent", "plan", "ask", "debug".
    QList<QToolButton *> sendButtons;
    QPlainTextEdit *bottomConsole = nullptr;
    QMenu *touchMenu = nullptr;
};

// Re-reads the sheet's rules for a widget whose dynamic property changed.
void repolish(QWidget *widget);
