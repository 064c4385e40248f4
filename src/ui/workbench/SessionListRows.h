#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QEvent;
class QTimer;
class QWidget;

// What the rows of the side panel's session lists (agents, terminals) share: the filter a
// typed text applies, the card previewing the row the pointer rests on, and what a row's
// pointer events do. The list keeps its rows; this keeps the preview's wait and its id.
class SessionListRows : public QObject
{
    Q_OBJECT
public:
    // What a release on a row asks for: a left click highlights and activates the row, a
    // middle click hides its tab or, without one, activates it.
    enum class Click { None, HighlightAndActivate, Activate, HideTab };

    // `showCard` shows the card of previewId() once the pointer rested `delayMs` on its row;
    // `hideCard` hides the card.
    SessionListRows(QWidget *list, int delayMs, std::function<void()> showCard,
                    std::function<void()> hideCard);

    // True for an empty filter, or when any of `fields` holds it, case aside.
    static bool matchesFilter(const QString &filterText, const QStringList &fields);

    // The card of `id` after the delay; none in the touch layout.
    void schedulePreview(const QString &id);
    // Stops the wait, forgets the id and hides the card.
    void hidePreview();
    QString previewId() const { return m_previewId; }
    // Where the card's top-left goes, global: beside the row, on the side the text ends.
    QPoint cardPosition(const QWidget *row, int cardWidth) const;

    // The row's id of a widget in it: the first "sessionId" on the way up to the list.
    QString rowIdOf(const QWidget *widget) const;
    // Entering the row (`onRow`: the event is the row's own, not a child's) schedules its
    // card and leaving hides it; a release asks for what Click says.
    Click rowEvent(QEvent *event, const QString &id, bool onRow, bool tabOpen);

private:
    QWidget *m_list = nullptr;
    QTimer *m_timer = nullptr;
    QString m_previewId;
    std::function<void()> m_showCard;
    std::function<void()> m_hideCard;
};
