#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// The kind of a commit section of the Source Control list.
enum class GitTimelineKind : int {
    Incoming = 0,
    Outgoing = 1,
    History = 2,
};

// One commit of a timeline section: painted as a stretch of a vertical line with a dot in
// the kind's colour; the line stops at the dot of the section's first and last rows. A left
// release anywhere on the row runs the click callback.
class TimelineRow : public QWidget
{
    Q_OBJECT
public:
    TimelineRow(GitTimelineKind kind, bool first, bool last, QWidget *parent = nullptr);
    ~TimelineRow() override;

    // Fixed in every theme; an unknown kind is grey.
    static QColor dotColor(GitTimelineKind kind);

    GitTimelineKind kind() const { return m_kind; }
    bool isFirst() const { return m_first; }
    bool isLast() const { return m_last; }
    void setClickCallback(std::function<void()> callback) { m_onClick = std::move(callback); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    GitTimelineKind m_kind;
    bool m_first;
    bool m_last;
    std::function<void()> m_onClick;
};
