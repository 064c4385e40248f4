#pragma once

#include <QBoxLayout>
#include <QLayout>
#include <QList>
#include <QRect>

#include <memory>

// A top-to-bottom stack laid out as a vertical box layout would (margins, spacing between
// shown items, hidden widgets skipped, leftover height to the stretch items) that keeps each
// item's height and place between passes. A pass reads the cached hints again and moves or
// resizes only the items whose place changed, so a long column costs little per pass.
// Spacing is the layout's fixed spacing; a column shorter than its items' total keeps them at
// their preferred heights instead of squeezing them.
class ChatColumnLayout : public QLayout
{
public:
    // The layout of a widget in the column that tells the column when its items changed, so
    // that a pass reads that widget's growth and height-for-width again only then (its sizes
    // are read every pass). The widget's own size policy is read along with them.
    class RowLayout : public QVBoxLayout
    {
    public:
        explicit RowLayout(QWidget *parent = nullptr);
        ~RowLayout() override;
        void invalidate() override;

    private:
        friend class ChatColumnLayout;
        std::shared_ptr<bool> changed = std::make_shared<bool>(true);
    };

    explicit ChatColumnLayout(QWidget *parent = nullptr);
    ~ChatColumnLayout() override;

    void addItem(QLayoutItem *item) override;
    void insertWidget(int index, QWidget *widget, int stretch = 0);
    void addStretch(int stretch = 0);

    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void invalidate() override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item = nullptr;
        // Set while the item's widget has a RowLayout; outlives it.
        std::shared_ptr<bool> rowChanged;
        int stretch = 0;
        QRect placed; // what this layout asked for last
        QRect observed; // what the item had right after
        bool wasPlaced = false;
        // The item's hints as read by the last pass; read again only after an invalidation.
        bool hidden = false;
        bool empty = false;
        bool hfw = false;
        bool grows = false;
        bool growsAcross = false;
        bool neverRead = true;
        int weight = 0;
        int minWidth = 0;
        int maxWidth = 0;
        int minHeight = 0;
        int hintHeight = 0;
        int maxHeight = 0;
    };
    struct Totals
    {
        int minWidth = 0;
        int hintWidth = 0;
        int minHeight = 0;
        int hintHeight = 0;
        qint64 maxHeight = 0;
        Qt::Orientations expanding;
        bool heightForWidth = false;
    };

    void insertEntry(int index, QLayoutItem *item, int stretch);
    const Totals &totals() const;
    int heightFor(int width, bool minimum) const;

    mutable QList<Entry> entries;
    mutable Totals cached;
    mutable bool totalsValid = false;
    mutable int hfwWidth = -1;
    mutable int hfwHeight = 0;
    mutable int hfwMinHeight = 0;
    mutable int cachedMaxWidth = QLAYOUTSIZE_MAX;
    QList<int> sizes;
    QList<int> gaps;
    QList<int> weights;
};
