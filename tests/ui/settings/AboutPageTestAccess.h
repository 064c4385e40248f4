#pragma once

#include "SettingsTestServices.h"
#include "ui/settings/AboutPage.h"

#include <QPushButton>
#include <QTimer>

// What the about page's tests reach of it: its buttons and the feedback timer, which they
// fire at once instead of waiting for it.
class AboutPageTestAccess
{
public:
    static QPushButton *chip(const AboutPage &page) { return page.m_chip; }
    static QPushButton *websiteButton(const AboutPage &page) { return page.m_websiteButton; }
    static QPushButton *updateButton(const AboutPage &page) { return page.m_updateButton; }
    static QPushButton *qtLicensingButton(const AboutPage &page) { return page.m_qtLicensingButton; }
    static QPushButton *copyDiagnosticsButton(const AboutPage &page) { return page.m_copyDiagnosticsButton; }
    static QLabel *copyStatus(const AboutPage &page) { return page.m_copyStatus; }
    static QLabel *updateStatus(const AboutPage &page) { return page.m_updateStatus; }
    static QLabel *linkStatus(const AboutPage &page) { return page.m_linkStatus; }
    static QLabel *factValue(const AboutPage &page, int index) { return page.m_factValues[index]; }
    static QLabel *tileBody(const AboutPage &page, int index) { return page.m_tileBodies[index]; }
    static QLabel *logo(const AboutPage &page) { return page.m_logo; }
    static QWidget *column(const AboutPage &page) { return page.m_column; }
    static QTimer *feedbackTimer(const AboutPage &page) { return page.m_feedbackTimer; }
    // What the timer's end does, without the wait.
    static void fireFeedbackTimer(AboutPage &page)
    {
        page.m_feedbackTimer->stop();
        page.resetCopiedFeedback();
    }
};
