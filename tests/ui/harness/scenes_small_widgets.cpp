// Scenes of the small widgets other views place: the context ring and the password field.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "ui/workbench/ContextUsageRing.h"
#include "ui/workbench/PasswordLineEdit.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Rings at 0, 0.3, 0.7, 0.95 and 1.5 of a 200,000-token context, each with its tooltip.
QWidget *contextRings()
{
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("chatPage"));
    auto *grid = new QGridLayout(scene);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    int row = 0;
    for (double fraction : {0.0, 0.3, 0.7, 0.95, 1.5}) {
        auto *ring = new ContextUsageRing(VorlixApp::instance()->themeManager());
        ring->setFraction(fraction);
        // The token count is derived from the same fraction, so ring and tooltip agree: 1.5 gives
        // 300,000 of 200,000, the case of an overfull context.
        ring->setTokenStats(int(fraction * 200000), 200000);
        // Read after both setters, since the caption copies the tooltip text as it is at this
        // moment and does not follow later changes.
        auto *caption = new QLabel(ring->toolTip());
        caption->setObjectName(QStringLiteral("mutedLabel"));
        grid->addWidget(ring, row, 0);
        grid->addWidget(caption, row, 1);
        ++row;
    }
    // The caption column takes the spare width, so the rings stay together at the left.
    grid->setColumnStretch(1, 1);
    return scene;
}

// The field hidden with a placeholder, hidden with text, and revealed.
QWidget *passwordFields()
{
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("authDialog"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    // An empty text lets the placeholder show; the other two states share one text, so only the
    // hiding differs.
    const struct
    {
        const char *label;
        const char *text;
        bool revealed;
    } states[] = {{"Placeholder", "", false}, {"Hidden", "correct horse", false},
                  {"Revealed", "correct horse", true}};
    for (const auto &state : states) {
        auto *label = new QLabel(QString::fromLatin1(state.label));
        label->setObjectName(QStringLiteral("authFieldLabel"));
        auto *field = new PasswordLineEdit(VorlixApp::instance()->themeManager());
        field->setPlaceholderText(QStringLiteral("Passphrase"));
        field->edit()->setText(QString::fromLatin1(state.text));
        // The state is switched through the field's own eye button. The button is found by object
        // name and used directly, so a new name there must be carried over here.
        field->findChild<QToolButton *>(QStringLiteral("authEyeButton"))->setChecked(state.revealed);
        layout->addWidget(label);
        layout->addWidget(field);
    }
    // Takes the height left over in the 220 px, which keeps the fields at the top.
    layout->addStretch(1);
    scene->resize(320, 220);
    return scene;
}

} // namespace

VORLIX_UI_SCENE("context-ring", [] { return contextRings(); });
VORLIX_UI_SCENE("password-field", [] { return passwordFields(); });
