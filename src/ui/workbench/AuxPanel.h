#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

// The panel on the right: short help for the current editor tab and, without one, a few
// shortcuts to open pages. Its page is built when it is first shown (or by ensureBuilt()).
class AuxPanel : public QWidget
{
    Q_OBJECT
public:
    explicit AuxPanel(QWidget *parent = nullptr);

    void setContext(const QString &pageId);
    QString context() const { return m_context; }
    void showHelp();
    void retranslateUi();
    void refreshHelp();
    // Builds the page now; showing the panel does it too.
    void ensureBuilt();
    void setVisible(bool visible) override;

signals:
    void openWelcomeRequested();
    void openSettingsRequested();
    void openAboutRequested();
    void toggleBottomPanelRequested();

private:
    QString m_context;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_helpPage = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QWidget *m_shortcuts = nullptr;
    QPushButton *m_welcomeButton = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_aboutButton = nullptr;
    QPushButton *m_bottomButton = nullptr;
};
