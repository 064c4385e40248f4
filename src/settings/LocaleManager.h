#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTranslator>

class AppSettings;

// Switches the interface language between English and Persian at run time: installs the
// program's translation and Qt's own for the language, turns the layout right-to-left for
// Persian and announces the applied language so the widgets retranslate. GUI thread only.
class LocaleManager : public QObject
{
    Q_OBJECT
public:
    explicit LocaleManager(AppSettings *settings, QObject *parent = nullptr);

    void applyCurrentLanguage();
    // "en" or "fa_IR"; empty before the first application.
    QString currentLanguage() const { return m_currentLanguage; }

    static QStringList supportedLanguages();
    static QString languageDisplayName(const QString &code);
    static bool isRtlLanguage(const QString &code);
    // Installs the program's and Qt's translations for `code`; true when the program's loaded.
    bool loadTranslator(const QString &code);

public slots:
    void onLanguageChanged(const QString &language);

signals:
    void languageApplied(const QString &language);

private:
    AppSettings *m_settings = nullptr;
    QTranslator m_appTranslator;
    QTranslator m_qtTranslator;
    QString m_currentLanguage;
};
