#pragma once

#include <QCheckBox>

// A check box whose text wraps onto further lines when its column is narrower than the text,
// so a long setting (and its translation) never widens the page it sits in. It is a
// QCheckBox in every other way: the style draws its indicator, a click anywhere on it
// toggles it.
class WrappingCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit WrappingCheckBox(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // The indicator's width and the gap after it, as the style draws them.
    int textOffset() const;
    int textHeight(int textWidth) const;
};
