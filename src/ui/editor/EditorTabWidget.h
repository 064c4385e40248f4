#pragma once

#include <QTabWidget>

class EditorTabBar;
class QToolButton;

// One editor group: a tab widget over an EditorTabBar, with an overflow button for the tab
// menu and a property the theme reads to mark the active group.
class EditorTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit EditorTabWidget(QWidget *parent = nullptr);

    EditorTabBar *editorTabBar() const;
    void setActiveGroup(bool active);
    bool isActiveGroup() const { return m_activeGroup; }
    void applyChrome();

signals:
    void overflowMenuRequested(const QPoint &globalPos);
    void groupActivated();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void buildOverflowButton();

    QToolButton *m_overflowButton = nullptr;
    bool m_activeGroup = false;
};
