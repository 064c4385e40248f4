#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class ChatSlimDiffView;
class ThemeManager;

// One file an agent tool call changed: its name, the kind of change, the added and removed
// line counts, Accept and Reject while the change waits for the user's verdict (a staged
// write, or one already on disk that can still be undone), and a compact diff that opens
// and closes. It changes no file itself; its host acts on the signals.
class ChatFileChangeCard : public QFrame
{
    Q_OBJECT

public:
    enum Kind { Modified = 0, Added = 1, Deleted = 2 };

    // `theme` may be null: the card then keeps the colours it was built with.
    ChatFileChangeCard(ThemeManager *theme, const QString &path, const QString &diffText,
                       Kind kind, QWidget *parent, bool pendingApply);

    void updatePreview(const QString &path, const QString &diffText, Kind kind);
    void setPendingApply(bool pending);
    // Offers the verdict or not; `staged` tells a write still held back from one on disk.
    void setReview(bool reviewable, bool staged);
    void setExpanded(bool expanded, bool animate);
    void rebuildBody(bool expanded);
    void applyTheme();
    void applyHighlights();

    QString path;
    QString diffText;
    Kind kind = Modified;
    int addedCount = 0;
    int removedCount = 0;
    bool expanded = false;
    bool pendingApply = false;
    bool stagedChange = true;
    // Whether expand and collapse may animate; the transcript writes it.
    bool motionEnabled = true;

    // The diff text without its file headers, as the show-more count sees it.
    static QString previewBody(const QString &diffText);

signals:
    void openRequested(QString path);
    void acceptRequested(QString path);
    void rejectRequested(QString path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncReviewButtons();
    void applyBodyContent(bool expanded);
    int measureBodyHeight() const;
    void stopBodyAnimation();
    void composeName(bool withReview);
    void syncCounts();
    void setChevronGlyph(bool expanded);

    QLabel *nameLabel = nullptr;
    QLabel *addedLabel = nullptr;
    QLabel *removedLabel = nullptr;
    QWidget *body = nullptr;
    ChatSlimDiffView *slimDiff = nullptr;
    QPushButton *showMoreButton = nullptr;
    QPushButton *acceptButton = nullptr;
    QPushButton *rejectButton = nullptr;
    QToolButton *chevronButton = nullptr;
};
