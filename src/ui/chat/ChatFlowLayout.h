#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items left to right at their preferred sizes and wraps to a new line when the
// next one does not fit; its height depends on the width. Used for rows of chips and pills.
class ChatFlowLayout : public QLayout
{
public:
    explicit ChatFlowLayout(QWidget *parent = nullptr, int margin = 0, int hSpacing = -1,
                            int vSpacing = -1);
    ~ChatFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    int smartSpacing(QStyle::PixelMetric metric) const;

private:
    int doLayout(const QRect &rect, bool measureOnly) const;

    QList<QLayoutItem *> items;
    int horizontalSpacing;
    int verticalSpacing;
};
