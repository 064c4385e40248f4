/*
 * Applies a language to the whole application: translators, layout direction and default locale. A
 * change stored in AppSettings arrives through languageChanged, while applyCurrentLanguage() takes
 * the same path for the stored value. An unsupported code is replaced and written back, which
 * re-enters the slot once before languageApplied goes out.
 */
#include "settings/LocaleManager.h"

#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>

LocaleManager::LocaleManager(AppSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    if (m_settings)
        connect(m_settings, &AppSettings::languageChanged, this, &LocaleManager::onLanguageChanged);
}

void LocaleManager::applyCurrentLanguage()
{
    // Without settings the empty code falls back to "en" in the slot.
    onLanguageChanged(m_settings ? m_settings->language() : QString());
}

QStringList LocaleManager::supportedLanguages()
{
    return {QStringLiteral("en"), QStringLiteral("fa_IR")};
}

QString LocaleManager::languageDisplayName(const QString &code)
{
    if (code == QLatin1String("fa_IR") || code == QLatin1String("fa"))
        return QStringLiteral("\u0641\u0627\u0631\u0633\u06cc");
    return QStringLiteral("English");
}

bool LocaleManager::isRtlLanguage(const QString &code)
{
    return code.startsWith(QLatin1String("fa"));
}

bool LocaleManager::loadTranslator(const QString &code)
{
    // The translators are members because Qt keeps a pointer to an installed one, so they must
    // outlive the installation.
    const bool loaded = m_appTranslator.load(QStringLiteral(":/i18n/vorlix_%1.qm").arg(code));
    if (loaded)
        QCoreApplication::installTranslator(&m_appTranslator);
    // Qt's own texts are optional: failing to load them does not change the result.
    if (m_qtTranslator.load(QStringLiteral("qt_%1").arg(code),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&m_qtTranslator);
    return loaded;
}

void LocaleManager::onLanguageChanged(const QString &language)
{
    // "fa" becomes "fa_IR" and an unsupported "de" becomes "en".
    QString code = language == QLatin1String("fa") ? QStringLiteral("fa_IR") : language;
    if (!supportedLanguages().contains(code))
        code = QStringLiteral("en");
    // Both are removed first, since a failed load installs nothing and the former language would
    // otherwise stay active.
    QCoreApplication::removeTranslator(&m_appTranslator);
    QCoreApplication::removeTranslator(&m_qtTranslator);
    loadTranslator(code);
    QGuiApplication::setLayoutDirection(isRtlLanguage(code) ? Qt::RightToLeft : Qt::LeftToRight);
    // Numbers the interface writes through the locale (counts, fields) take the interface
    // language's digits; in English they stay as the system writes them.
    QLocale::setDefault(code == QLatin1String("fa_IR") ? QLocale(QLocale::Persian, QLocale::Iran)
                                                       : QLocale::system());
    // Set before the write-back and the signal, so listeners already see the new code in
    // currentLanguage().
    m_currentLanguage = code;
    if (m_settings && m_settings->language() != code) {
        const QString before = m_settings->language();
        m_settings->setLanguage(code);
        // Storing a changed code ran this once more through languageChanged, which applied
        // and announced it: announcing again would make every widget retranslate twice.
        if (m_settings->language() != before)
            return;
    }
    emit languageApplied(code);
}
