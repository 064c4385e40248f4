#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

// A word-wrapping label that remembers its height for the widths it was last asked about.
// One layout pass asks a wrapping label for its height at the same width several times,
// and QLabel lays the whole text out again for every answer. The remembered heights hold
// while the text and everything else that decides them stays as it was measured.
class WrappingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;

private:
    // What a height depends on besides the width.
    struct Measure
    {
        QString text;
        QFont font;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        QMargins margins;
        int frame = 0;
        int margin = 0;
        int indent = 0;
        bool wrap = false;

        bool operator==(const Measure &other) const;
    };
    Measure current() const;

    static constexpr int kWidths = 4;
    mutable Measure m_measured;
    mutable int m_widths[kWidths] = {-1, -1, -1, -1};
    mutable int m_heights[kWidths] = {};
    mutable int m_next = 0;
};
