#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class AgentSessionService;
class ThemeManager;

// The card beside an agent list row under a resting pointer: the state and the last few
// messages of one conversation. A passive tool-tip window: it never takes focus or mouse
// input, and paints from the session service at every paint.
class AgentPreviewPopup : public QWidget
{
    Q_OBJECT
public:
    // Painted in the palette of `theme` (dark without one).
    AgentPreviewPopup(AgentSessionService *sessions, const ThemeManager *theme,
                      QWidget *parent = nullptr);

    // Shows the card for `id` with its top-left corner at `globalPos`, kept on the screen.
    void showFor(const QString &id, const QPoint &globalPos);
    void hidePreview();
    QString sessionId() const { return m_id; }

    // What the card shows for its conversation now.
    QString titleText() const;
    // One line per message, oldest first; empty when there are none.
    QStringList bodyLines() const;

    static constexpr int kWidth = 360;
    static constexpr int kHeight = 220;
    static constexpr int kMessages = 6;
    static constexpr int kLineChars = 90;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AgentSessionService *m_sessions = nullptr;
    const ThemeManager *m_theme = nullptr;
    QString m_id;
};
