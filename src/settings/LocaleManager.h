#pragma once

#include <QObject>
#include <QString>

class AppSettings;

// Switches the interface language and tells the widgets to retranslate.
class LocaleManager : public QObject
{
    Q_OBJECT
public:
    explicit LocaleManager(AppSettings *settings, QObject *parent = nullptr);

    // No translations are bundled yet: English stays, nothing is applied or announced.
    void applyCurrentLanguage();

signals:
    void languageApplied(const QString &language);

private:
    AppSettings *m_settings = nullptr;
};
