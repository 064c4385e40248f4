// Scenes of the chat transcript.

#include "UiScene.h"

#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ShimmerLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLayout>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const char *const kNotices[] = {
    "Checkpoint %1 saved before the agent's edits",
    "Mode switched to Agent for turn %1",
    "Context summarised: %1 earlier messages folded into one",
    "گفتگو %1 ذخیره شد",
    "Workspace indexed: %1 files",
    "Shell command %1 was denied by the permission policy",
};

// Once shown, lets the transcript's rows settle to their fitted heights before the shot.
class SettlingScene : public QWidget
{
public:
    ChatTranscriptView *view = nullptr;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                for (int pass = 0; pass < 4; ++pass)
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                settled();
            });
        return QWidget::event(event);
    }

    virtual void settled() {}
};

// Once shown and laid out, scrolls its transcript two screens above the bottom.
class TranscriptColumnScene : public SettlingScene
{
protected:
    void settled() override
    {
        QScrollBar *bar = view->verticalScrollBar();
        bar->setValue(std::max(0, bar->maximum() - 2 * view->viewport()->height()));
    }
};

// 60 system lines scrolled two screens up, so the jump button shows, above a status row
// whose shimmer is caught mid-sweep.
QWidget *transcriptColumn()
{
    auto *scene = new TranscriptColumnScene;
    scene->setObjectName(QStringLiteral("chatPage"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *view = new ChatTranscriptView(scene);
    scene->view = view;
    view->setMotionEnabled(false);
    view->setColumnMaxWidth(560);
    for (int i = 0; i < 60; ++i) {
        ChatTranscriptView::Item &item = view->appendHolderItem(ChatTranscriptView::System);
        item.text = QString::fromUtf8(kNotices[i % std::size(kNotices)]).arg(i + 1);
        item.widget = view->realizeContent(item);
        item.holder->layout()->addWidget(item.widget);
    }
    layout->addWidget(view, 1);

    auto *status = new QWidget(scene);
    status->setObjectName(QStringLiteral("chatAgentStatus"));
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(22, 6, 22, 10);
    auto *label = new ShimmerLabel(status);
    label->setObjectName(QStringLiteral("chatAgentStatusLabel"));
    label->setText(QStringLiteral("Planning next moves"));
    label->setShimmering(true);
    // Frozen with the bright point over the middle of the text.
    if (auto *sweep = label->findChild<QPropertyAnimation *>()) {
        sweep->pause();
        sweep->setCurrentTime(1300);
    }
    statusLayout->addWidget(label);
    statusLayout->addStretch(1);
    layout->addWidget(status);

    scene->resize(640, 480);
    return scene;
}

const char kMarkdownAnswer[] = R"(# Release notes
## What changed
### In the renderer
The parser reads `splitMarkdown` output, see [the guide](https://example.com/docs) and src/main.cpp:42.
- Bullets keep *emphasis* and **bold**
- A second bullet with ~~old~~ text
1. First step
2. Second step
| File | Lines |
|---|---|
| src/a.cpp | 12 |
| src/b.cpp | 7 |

> Quoted from the design notes.
---

**FACT** measured **INFERENCE** likely **GAP** unknown **RECOMMENDATION** ship

The estimate holds with HIGH confidence.

این پاراگراف فارسی از راست به چپ نوشته می‌شود.
```src/app/main.cpp
int main()
{
    return 0;
}
```
```12:14:src/a.ts
const a = 1;
export default a;
```)";

// One finished answer holding every block kind, a path card with Apply and a range card without.
QWidget *transcriptMarkdown()
{
    auto *scene = new SettlingScene;
    scene->setObjectName(QStringLiteral("chatPage"));
    // The bundled font everywhere, so shots do not depend on the machine's fonts.
    scene->setStyleSheet(QStringLiteral(
        "QTextBrowser#chatAssistantBody, QPlainTextEdit#chatCodeBody, QLabel#chatCodeTitle,"
        " QPushButton#chatCodeCopy, QPushButton#chatCodeApply { font-family: \"Vazirmatn\"; }"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ChatTranscriptView(scene);
    scene->view = view;
    view->setMotionEnabled(false);
    view->setColumnMaxWidth(620);
    view->setFont(QFont(QStringLiteral("Vazirmatn")));
    ChatTranscriptView::Item &item = view->appendHolderItem(ChatTranscriptView::Assistant);
    item.text = QString::fromUtf8(kMarkdownAnswer);
    item.widget = view->realizeContent(item);
    item.holder->layout()->addWidget(item.widget);
    layout->addWidget(view, 1);
    scene->resize(700, 720);
    return scene;
}

} // namespace

VORLIX_UI_SCENE("transcript-column", [] { return transcriptColumn(); });
VORLIX_UI_SCENE("transcript-markdown", [] { return transcriptMarkdown(); });
