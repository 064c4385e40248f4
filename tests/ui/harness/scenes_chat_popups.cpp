// Scenes of the chat composer's popups: the model picker and the mention list.

#include "UiScene.h"
#include "UiTestKit.h"

#include "model/ModelCatalog.h"
#include "settings/AppSettings.h"
#include "ui/chat/MentionPopup.h"
#include "ui/chat/ModelPickerPopup.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// "Show all" on with two models not enabled, and the edit pane of a model open.
QWidget *modelPicker()
{
    // The scene's own catalog, which goes with its popup.
    auto *catalog = new ModelCatalog;
    catalog->setModels({
        {QStringLiteral("vx-large"), QStringLiteral("Vorlix Large"), {}, {}},
        {QStringLiteral("vx-medium"), QStringLiteral("Vorlix Medium"), {}, {}},
        {QStringLiteral("vx-small"), QStringLiteral("Vorlix Small"), {}, {}},
        {QStringLiteral("vx-code"), QStringLiteral("Vorlix Code"), {}, {}},
    });
    AppSettings *settings = UiTestKit::settings();
    settings->setPreference(QStringLiteral("enabled_models"),
                            QStringList{QStringLiteral("vx-large"), QStringLiteral("vx-medium")});
    settings->setModelFast(QStringLiteral("vx-medium"), true);
    settings->setModelEffort(QStringLiteral("vx-medium"), QStringLiteral("high"));
    auto *popup = new ModelPickerPopup(catalog);
    catalog->setParent(popup);
    popup->popupAt(nullptr, settings, QStringLiteral("vx-medium"));
    popup->findChild<QPushButton *>(QStringLiteral("modelPickerShowAll"))->click();
    popup->openEditFor(QStringLiteral("vx-medium"));
    popup->resize(popup->sizeHint().width(), 360);
    return popup;
}

// An editor holding "fix @sr" with the list below the cursor. The list is a window of its
// own in the product; here it is placed inside the scene so the shot holds both.
QWidget *mentionPopup()
{
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("chatPage"));
    scene->resize(460, 300);
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *editor = new QPlainTextEdit(scene);
    editor->setObjectName(QStringLiteral("chatPrompt"));
    editor->setPlainText(QStringLiteral("fix @sr"));
    editor->moveCursor(QTextCursor::End);
    layout->addWidget(editor);
    scene->ensurePolished();
    layout->activate();

    auto entry = [](int kind, const char *label, const char *detail = "") {
        MentionEntry e;
        e.kind = kind;
        e.label = QString::fromUtf8(label);
        e.detail = QString::fromUtf8(detail);
        e.path = kind == MentionEntry::File || kind == MentionEntry::Folder ? e.label : QString();
        return e;
    };
    const QList<MentionEntry> entries = {
        entry(MentionEntry::Header, "Folders"),
        entry(MentionEntry::Folder, "src/"),
        entry(MentionEntry::Header, "Files"),
        entry(MentionEntry::File, "src/main.cpp"),
        entry(MentionEntry::File, "src/ui/SearchResults.cpp"),
        entry(MentionEntry::Header, "Terminals"),
        entry(MentionEntry::Terminal, "Terminals", "No terminal sessions yet"),
    };
    auto *popup = new MentionPopup(scene);
    popup->setEditor(editor);
    const QRect cursor = editor->cursorRect().translated(editor->viewport()->mapTo(scene, QPoint()));
    popup->showEntries(entries, cursor, 300);
    // The size and the current row are the popup's own; only the window becomes a child.
    popup->setWindowFlags(Qt::Widget);
    popup->setCurrentRow(3);
    popup->move(cursor.left(), cursor.bottom() + 6);
    popup->show();
    popup->raise();
    return scene;
}

} // namespace

VORLIX_UI_SCENE("model-picker", [] { return modelPicker(); });
VORLIX_UI_SCENE("mention-popup", [] { return mentionPopup(); });
