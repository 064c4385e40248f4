#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <QWidget>

class AppSettings;
class QFrame;
class QVBoxLayout;
class WheelGuard;

// Every catalog preference of one settings tab as a card with its editor, under the
// catalog's section titles. A change is written the moment the user makes it; every other
// panel follows through AppSettings::preferenceChanged and rebuilds. GUI thread only.
class SettingsPrefsPanel : public QWidget
{
    Q_OBJECT
public:
    // `settings` may be null: the panel then shows only the section titles.
    SettingsPrefsPanel(const QString &tab, AppSettings *settings, QWidget *parent = nullptr);

    QString tab() const { return m_tab; }
    // Keeps the trimmed text and hides the cards that do not match it.
    void setFilter(const QString &text);
    QString filter() const { return m_filter; }
    // Cards the filter leaves shown, whether or not the panel is on screen.
    int visibleMatchCount() const;
    void reload();
    void retranslateUi();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QFrame *makeEntry(const QString &id);
    void write(const QString &id, const QVariant &value);
    void onPreferenceChanged();

    QString m_tab;
    AppSettings *m_settings = nullptr;
    QVBoxLayout *m_layout = nullptr;
    WheelGuard *m_wheelGuard = nullptr;
    QString m_filter;
    QHash<QString, QFrame *> m_rows;
    // Each section title with the ids of the cards under it; a filter that leaves none of
    // them hides the title.
    struct Title
    {
        QWidget *label = nullptr;
        QStringList ids;
    };
    QList<Title> m_titles;
    // Set while one of this panel's editors writes, so its own change does not rebuild it.
    bool m_writing = false;
    // A change arrived while the panel was off screen; it rebuilds when shown.
    bool m_stale = false;
};
