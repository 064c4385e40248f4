#pragma once

#include "ui/settings/SettingsServices.h"

#include <QString>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QUrl;
class QVBoxLayout;

// The about page of the editor area: the product, its version and system facts, the links,
// and the update button that mirrors and drives the update service. Looks come from the theme
// sheets through the object names; only the logo is painted here. GUI thread only; every
// widget is owned through the parent tree.
class AboutPage : public QWidget
{
    Q_OBJECT
public:
    explicit AboutPage(const SettingsServices &services, QWidget *parent = nullptr);

    void retranslateUi();
    void refreshFacts();
    QString diagnosticsText() const;

    void copyVersion();
    void copyDiagnostics();
    void showCopiedFeedback(bool diagnostics);

    void syncUpdateButton();
    void onUpdateClicked();

    void updateColumnWidth();
    void updateResponsiveLayout();
    void refreshLogo();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class AboutPageTestAccess;

    void buildUi();
    QFrame *makeCard(QWidget *parent);
    QPushButton *makeActionButton(const QString &objectName, QWidget *parent);
    void resetCopiedFeedback();
    void onCheckFinished(bool updateAvailable, const QString &message);
    void openWebsite();
    // Opens a link in the browser; when none opens, says so and copies the link.
    // `button`: the one pressed, under which a failure is told.
    void openLink(const QUrl &url, QPushButton *button);
    static void showStatus(QLabel *label, const QString &message, bool failed);
    void openQtLicensing();

    SettingsServices m_services;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_innerLayout = nullptr;
    QWidget *m_column = nullptr;

    QBoxLayout *m_heroRow = nullptr;
    QBoxLayout *m_tileRow = nullptr;
    QBoxLayout *m_cardRow = nullptr;

    QLabel *m_logo = nullptr;
    QLabel *m_kicker = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_tagline = nullptr;
    QPushButton *m_chip = nullptr;
    QLabel *m_mutedChip = nullptr;

    QLabel *m_tileKickers[3] = {};
    QLabel *m_tileTitles[3] = {};
    QLabel *m_tileBodies[3] = {};

    QLabel *m_factsTitle = nullptr;
    QLabel *m_factNames[5] = {};
    QLabel *m_factValues[5] = {};

    QLabel *m_resourcesTitle = nullptr;
    QPushButton *m_websiteButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    QPushButton *m_qtLicensingButton = nullptr;
    QPushButton *m_copyDiagnosticsButton = nullptr;

    QLabel *m_copyStatus = nullptr;
    // What became of a link that could not open: shown right under the button pressed.
    QLabel *m_linkStatus = nullptr;
    QLabel *m_updateStatus = nullptr;
    QLabel *m_footer = nullptr;

    QTimer *m_feedbackTimer = nullptr;
    bool m_diagnosticsCopied = false;
    QString m_chipText;
};
