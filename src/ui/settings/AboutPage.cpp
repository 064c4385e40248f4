/*
 * Builds a scrolling page of version and system facts, an update button and links, and keeps it in
 * step with the services passed in. The constructor runs buildUi once to create the widgets, then
 * retranslateUi to fill in their texts. Clicks lead to the copy, link and update methods, while
 * signals of the update service lead back to the button and its status label. Both copy
 * confirmations share one timer and one flag. Resizes of the page and of the scroll viewport meet
 * in updateColumnWidth, which fixes the column's width before the rows choose their direction.
 */
#include "ui/settings/AboutPage.h"

#include "account/UpdateService.h"
#include "core/BrowserLauncher.h"
#include "settings/AppSettings.h"
#include "settings/LocaleManager.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int kFeedbackMs = 1800;
constexpr int kWidePage = 600;
constexpr int kWideMargin = 40;
constexpr int kNarrowMargin = 16;
constexpr int kMinColumn = 240;
constexpr int kMaxColumn = 680;
// Compared with the column's width, whereas kWidePage is compared with the page's. A 620 wide page
// without a scroll bar has wide margins, yet its column is 620 - 80 = 540, so its rows stack.
constexpr int kStackBelow = 560;
constexpr int kLogoSize = 36;

const char kQtLicensingUrl[] = "https://www.qt.io/licensing/";

// The values index the name and value labels and set the order in the grid. FactCount bounds the
// loop in buildUi and must stay last; a new fact also needs its name in retranslateUi and its
// value in refreshFacts.
enum Fact { VersionFact, QtFact, SystemFact, ArchitectureFact, LanguageFact, FactCount };

// The label belongs to its parent and starts empty; the text comes later from retranslateUi,
// refreshFacts or showStatus.
QLabel *makeLabel(const char *objectName, QWidget *parent, bool wrap = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(wrap);
    return label;
}

// Prefers the language the application has applied; the system's language stands in when there is
// no locale manager.
QString appliedLanguageName(const LocaleManager *locale)
{
    if (locale)
        return LocaleManager::languageDisplayName(locale->currentLanguage());
    return QLocale::system().nativeLanguageName();
}

} // namespace

AboutPage::AboutPage(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("aboutPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    buildUi();
    retranslateUi();
    // The logo is a pixmap already drawn in the accent colour, so a theme change does not recolour
    // it until it is drawn again.
    if (ThemeManager *themes = m_services.themeManager)
        connect(themes, &ThemeManager::effectiveThemeChanged, this, [this] { refreshLogo(); });
}

// buildUi casts the card's layout() to QVBoxLayout without a check, so the layout made here must
// keep that type.
QFrame *AboutPage::makeCard(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("aboutCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 18);
    layout->setSpacing(14);
    return card;
}

QPushButton *AboutPage::makeActionButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Creates the widgets and leaves the translated texts to retranslateUi, so a change of language
// needs no rebuilding. The connections come last, once the widgets they name exist.
void AboutPage::buildUi()
{
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("aboutScroll"));
    // The inner widget follows the viewport's width, and updateColumnWidth then centres a column
    // of computed width in it.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, content wider than the viewport could not be reached, which is why
    // the column is fitted to the viewport.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that comes or goes narrows or widens the viewport without resizing the page.
    m_scroll->viewport()->installEventFilter(this);
    pageLayout->addWidget(m_scroll);

    // Created without a parent; setWidget below hands it to the scroll area, which owns it from
    // then on.
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("aboutInner"));
    m_innerLayout = new QVBoxLayout(inner);
    m_innerLayout->setContentsMargins(kWideMargin, 36, kWideMargin, 48);
    m_innerLayout->setSpacing(0);
    m_innerLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    m_column = new QWidget(inner);
    m_column->setObjectName(QStringLiteral("aboutColumn"));
    m_column->setMaximumWidth(kMaxColumn);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_innerLayout->addWidget(m_column, 0, Qt::AlignTop | Qt::AlignHCenter);

    // Hero: the mark, then the kicker line, the title and the tagline.
    auto *hero = new QWidget(m_column);
    hero->setObjectName(QStringLiteral("aboutHero"));
    // Kept as a member, like the tile and card rows, because updateResponsiveLayout turns it into
    // a column when space is short.
    m_heroRow = new QBoxLayout(QBoxLayout::LeftToRight, hero);
    m_heroRow->setContentsMargins(0, 0, 0, 0);
    m_heroRow->setSpacing(20);

    auto *markFrame = new QFrame(hero);
    markFrame->setObjectName(QStringLiteral("aboutMarkFrame"));
    markFrame->setAttribute(Qt::WA_StyledBackground, true);
    markFrame->setFixedSize(76, 76);
    auto *markLayout = new QVBoxLayout(markFrame);
    markLayout->setContentsMargins(0, 0, 0, 0);
    m_logo = new QLabel(markFrame);
    m_logo->setObjectName(QStringLiteral("aboutLogo"));
    m_logo->setFixedSize(40, 40);
    m_logo->setAlignment(Qt::AlignCenter);
    markLayout->addWidget(m_logo, 0, Qt::AlignCenter);
    m_heroRow->addWidget(markFrame, 0, Qt::AlignTop | Qt::AlignLeft);

    auto *text = new QWidget(hero);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto *textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(0, 2, 0, 0);
    textLayout->setSpacing(8);
    auto *topLine = new QHBoxLayout;
    topLine->setContentsMargins(0, 0, 0, 0);
    topLine->setSpacing(8);
    m_kicker = makeLabel("aboutKicker", text);
    m_chip = new QPushButton(text);
    m_chip->setObjectName(QStringLiteral("aboutChip"));
    m_chip->setFlat(true);
    m_chip->setAttribute(Qt::WA_StyledBackground, true);
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_mutedChip = makeLabel("aboutMutedChip", text);
    m_mutedChip->setAttribute(Qt::WA_StyledBackground, true);
    m_mutedChip->setAlignment(Qt::AlignCenter);
    topLine->addWidget(m_kicker, 0, Qt::AlignVCenter);
    topLine->addStretch(1);
    topLine->addWidget(m_chip, 0, Qt::AlignVCenter);
    topLine->addWidget(m_mutedChip, 0, Qt::AlignVCenter);
    textLayout->addLayout(topLine);
    m_title = makeLabel("aboutTitle", text);
    textLayout->addWidget(m_title);
    m_tagline = makeLabel("aboutTagline", text, true);
    textLayout->addWidget(m_tagline);
    m_heroRow->addWidget(text, 1);

    auto *rule = new QFrame(m_column);
    rule->setObjectName(QStringLiteral("aboutRule"));
    rule->setAttribute(Qt::WA_StyledBackground, true);
    rule->setFixedHeight(1);

    // Three tiles of equal share.
    auto *tiles = new QWidget(m_column);
    m_tileRow = new QBoxLayout(QBoxLayout::LeftToRight, tiles);
    m_tileRow->setContentsMargins(0, 0, 0, 0);
    m_tileRow->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto *tile = new QFrame(tiles);
        tile->setObjectName(QStringLiteral("aboutTile"));
        tile->setAttribute(Qt::WA_StyledBackground, true);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(16, 16, 16, 16);
        tileLayout->setSpacing(6);
        m_tileKickers[i] = makeLabel("aboutTileKicker", tile);
        m_tileTitles[i] = makeLabel("aboutTileTitle", tile, true);
        m_tileBodies[i] = makeLabel("aboutTileBody", tile, true);
        tileLayout->addWidget(m_tileKickers[i]);
        tileLayout->addWidget(m_tileTitles[i]);
        tileLayout->addWidget(m_tileBodies[i]);
        // The stretch takes the spare height, so the labels stay at the top when a neighbouring
        // tile is taller.
        tileLayout->addStretch(1);
        m_tileRow->addWidget(tile, 1);
    }

    // The facts card and the resources card.
    auto *cards = new QWidget(m_column);
    m_cardRow = new QBoxLayout(QBoxLayout::LeftToRight, cards);
    m_cardRow->setContentsMargins(0, 0, 0, 0);
    m_cardRow->setSpacing(12);

    QFrame *facts = makeCard(cards);
    m_factsTitle = makeLabel("aboutCardTitle", facts);
    facts->layout()->addWidget(m_factsTitle);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(14);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Two facts share a row: index 3 lands in row 1, column 1, and index 4 stands alone in row 2,
    // column 0.
    for (int i = 0; i < FactCount; ++i) {
        auto *fact = new QWidget(facts);
        auto *factLayout = new QVBoxLayout(fact);
        factLayout->setContentsMargins(0, 0, 0, 0);
        factLayout->setSpacing(3);
        m_factNames[i] = makeLabel("aboutFactLabel", fact);
        m_factValues[i] = makeLabel("aboutFactValue", fact, true);
        // By default QLabel guesses whether a text is markup; plain text shows the values
        // literally.
        m_factValues[i]->setTextFormat(Qt::PlainText);
        m_factValues[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        factLayout->addWidget(m_factNames[i]);
        factLayout->addWidget(m_factValues[i]);
        // Top-aligned, so a fact beside a wrapped value keeps its name on the same line.
        grid->addWidget(fact, i / 2, i % 2, Qt::AlignTop);
    }
    // addLayout belongs to the box layout classes and not to QLayout, hence the cast to the type
    // makeCard creates.
    static_cast<QVBoxLayout *>(facts->layout())->addLayout(grid);

    QFrame *resources = makeCard(cards);
    auto *resourcesLayout = static_cast<QVBoxLayout *>(resources->layout());
    m_resourcesTitle = makeLabel("aboutCardTitle", resources);
    m_websiteButton = makeActionButton(QStringLiteral("primaryButton"), resources);
    m_updateButton = makeActionButton(QStringLiteral("primaryButton"), resources);
    m_updateStatus = makeLabel("aboutCopyStatus", resources, true);
    // The service's messages can carry text of the release feed.
    m_updateStatus->setTextFormat(Qt::PlainText);
    // Hidden labels take no room in the layout; showStatus reveals this one once there is a
    // message.
    m_updateStatus->hide();
    m_qtLicensingButton = makeActionButton(QStringLiteral("ghostButton"), resources);
    m_copyDiagnosticsButton = makeActionButton(QStringLiteral("ghostButton"), resources);
    m_copyStatus = makeLabel("aboutCopyStatus", resources, true);
    m_copyStatus->setTextFormat(Qt::PlainText);
    m_copyStatus->hide();
    m_linkStatus = makeLabel("aboutCopyStatus", resources, true);
    m_linkStatus->setTextFormat(Qt::PlainText);
    // A long link wraps within the card instead of widening it.
    QSizePolicy linkPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Replacing the policy drops the height-for-width flag that a wrapping label relies on.
    // Without it the label would not get the extra height its wrapped lines need.
    linkPolicy.setHeightForWidth(true);
    m_linkStatus->setSizePolicy(linkPolicy);
    m_linkStatus->hide();
    resourcesLayout->addWidget(m_resourcesTitle);
    resourcesLayout->addWidget(m_websiteButton, 0, Qt::AlignLeft);
    // This is only the starting place: openLink moves the label below the button that was pressed.
    resourcesLayout->addWidget(m_linkStatus);
    resourcesLayout->addWidget(m_updateButton, 0, Qt::AlignLeft);
    resourcesLayout->addWidget(m_updateStatus);
    resourcesLayout->addWidget(m_qtLicensingButton, 0, Qt::AlignLeft);
    resourcesLayout->addWidget(m_copyDiagnosticsButton, 0, Qt::AlignLeft);
    resourcesLayout->addWidget(m_copyStatus);
    resourcesLayout->addStretch(1);

    // Each card keeps its own height: a message that lengthens one leaves the other as it is.
    m_cardRow->addWidget(facts, 3, Qt::AlignTop);
    m_cardRow->addWidget(resources, 2, Qt::AlignTop);

    m_footer = makeLabel("aboutFooter", m_column, true);
    m_footer->setTextInteractionFlags(Qt::TextSelectableByMouse);

    column->addWidget(hero);
    column->addSpacing(28);
    column->addWidget(rule);
    column->addSpacing(28);
    column->addWidget(tiles);
    column->addSpacing(12);
    column->addWidget(cards);
    column->addSpacing(24);
    column->addWidget(m_footer);
    column->addStretch(1);

    m_scroll->setWidget(inner);

    m_feedbackTimer = new QTimer(this);
    // A single shot ends the confirmation once; starting it again while it runs begins the full
    // 1800 ms anew.
    m_feedbackTimer->setSingleShot(true);
    m_feedbackTimer->setInterval(kFeedbackMs);

    connect(m_chip, &QPushButton::clicked, this, [this] { copyVersion(); });
    connect(m_websiteButton, &QPushButton::clicked, this, [this] { openWebsite(); });
    connect(m_updateButton, &QPushButton::clicked, this, [this] { onUpdateClicked(); });
    connect(m_qtLicensingButton, &QPushButton::clicked, this, [this] { openQtLicensing(); });
    connect(m_copyDiagnosticsButton, &QPushButton::clicked, this, [this] { copyDiagnostics(); });
    connect(m_feedbackTimer, &QTimer::timeout, this, [this] { resetCopiedFeedback(); });
    if (UpdateService *updates = m_services.updateService) {
        connect(updates, &UpdateService::stateChanged, this, [this] { syncUpdateButton(); });
        connect(updates, &UpdateService::checkFinished, this,
                [this](bool available, const QString &message) { onCheckFinished(available, message); });
    }

    // The signals report only later changes, so the state the service already has is read once
    // here.
    syncUpdateButton();
    refreshLogo();
}

// Sets texts and creates nothing, so it can run again after a change of language. It needs the
// widgets and the feedback timer from buildUi.
void AboutPage::retranslateUi()
{
    m_kicker->setText(tr("About"));
    const QString name = QGuiApplication::applicationDisplayName();
    m_title->setText(name.isEmpty() ? QStringLiteral("Vorlix") : name);
    m_tagline->setText(tr("A desktop workspace for local files and cloud chat — quiet chrome, sharp tools."));
    m_mutedChip->setText(tr("Desktop"));
    m_chip->setToolTip(tr("Copy version"));

    m_tileKickers[0]->setText(tr("Workspace"));
    m_tileTitles[0]->setText(tr("Files stay local"));
    m_tileBodies[0]->setText(tr("Open a folder and edit on disk. Your tree never needs a cloud key."));
    m_tileKickers[1]->setText(tr("Agents"));
    m_tileTitles[1]->setText(tr("Cloud models"));
    m_tileBodies[1]->setText(tr("Sign in to reach models through vorlix-server. Your own provider keys, "
                                "when you enter them, stay on this device."));
    m_tileKickers[2]->setText(tr("Workbench"));
    m_tileTitles[2]->setText(tr("Stay in flow"));
    m_tileBodies[2]->setText(
        tr("Activity bar, tabs, and resizable panels keep tools beside the work — not on top of it."));

    m_factsTitle->setText(tr("Build"));
    m_factNames[VersionFact]->setText(tr("Version"));
    m_factNames[QtFact]->setText(tr("Qt"));
    m_factNames[SystemFact]->setText(tr("System"));
    m_factNames[ArchitectureFact]->setText(tr("Architecture"));
    m_factNames[LanguageFact]->setText(tr("Language"));

    m_resourcesTitle->setText(tr("Resources"));
    m_websiteButton->setText(tr("Website"));
    m_qtLicensingButton->setText(tr("Qt licensing"));
    m_copyDiagnosticsButton->setText(tr("Copy diagnostics"));
    m_copyStatus->setText(tr("Copied to clipboard"));

    syncUpdateButton();
    m_footer->setText(tr("Built with Qt. Its libraries are used under the terms on the Qt licensing page."));
    // The language is itself one of the facts, so its name is read again along with the new texts.
    refreshFacts();
}

void AboutPage::refreshFacts()
{
    const QString version = QCoreApplication::applicationVersion();
    // Kept apart from the chip, which may read "Copied" just now, so that resetCopiedFeedback has
    // the text to put back. When the running timer belongs to copied diagnostics, the confirmation
    // is in m_copyStatus and the chip can be updated at once.
    m_chipText = QStringLiteral("v%1").arg(version);
    // "Copied" stays until its timer ends, whatever refreshes the facts meanwhile.
    if (!(m_feedbackTimer->isActive() && !m_diagnosticsCopied))
        m_chip->setText(m_chipText);
    m_factValues[VersionFact]->setText(version);
    m_factValues[QtFact]->setText(QString::fromLatin1(qVersion()));
    m_factValues[SystemFact]->setText(QSysInfo::prettyProductName());
    m_factValues[ArchitectureFact]->setText(QSysInfo::currentCpuArchitecture());
    m_factValues[LanguageFact]->setText(appliedLanguageName(m_services.localeManager));
}

// The language is taken from its label, so the report matches the page as last refreshed, while
// the other values are read anew. The field names are not translated and stay the same in every
// language.
QString AboutPage::diagnosticsText() const
{
    const QString language = m_factValues[LanguageFact] ? m_factValues[LanguageFact]->text() : QString();
    // Passing the values in one arg() call replaces the markers in a single pass, so a value that
    // itself contains something like %2 is left intact.
    return QStringLiteral("Vorlix %1\nQt %2\nOS: %3\nArch: %4\nLanguage: %5\n")
        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()),
             QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), language);
}

// Copies the bare version: a chip reading v1.2.0 puts 1.2.0 on the clipboard.
void AboutPage::copyVersion()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(QCoreApplication::applicationVersion());
    showCopiedFeedback(false);
}

void AboutPage::copyDiagnostics()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(diagnosticsText());
    showCopiedFeedback(true);
}

// Each branch clears the other's confirmation, so only one is visible at a time. If diagnostics
// are copied one second after the version, the chip gets its version back at once and the new
// message has its full time.
void AboutPage::showCopiedFeedback(bool diagnostics)
{
    // The flag tells refreshFacts whether the running timer protects the text on the chip.
    m_diagnosticsCopied = diagnostics;
    if (diagnostics) {
        showStatus(m_copyStatus, tr("Copied to clipboard"), false);
        m_chip->setText(m_chipText);
    } else {
        m_chip->setText(tr("Copied"));
        m_copyStatus->hide();
    }
    m_feedbackTimer->start();
}

// Resets both places without asking which copy started the timer; for the one not in use this
// changes nothing.
void AboutPage::resetCopiedFeedback()
{
    m_chip->setText(m_chipText);
    m_copyStatus->hide();
}

// Derives the button from the service's present state alone, so it can be called after any event
// and any number of times with the same result.
void AboutPage::syncUpdateButton()
{
    UpdateService *updates = m_services.updateService;
    if (!updates) {
        m_updateButton->setText(tr("Check for updates"));
        return;
    }
    m_updateButton->setText(updates->menuLabel());
    // Off exactly while a check or a download runs.
    m_updateButton->setEnabled(updates->canCheck() || updates->canRestartToUpdate()
                               || updates->state() == UpdateService::Available);
}

// One button has three meanings, tested in this order: restart into a ready update, download an
// available one, otherwise check for one. The order keeps a ready update from being passed over
// for another check.
void AboutPage::onUpdateClicked()
{
    if (UpdateService *updates = m_services.updateService) {
        if (updates->canRestartToUpdate()) {
            // The workbench asks about unsaved editors before the updater starts; a page
            // shown on its own restarts at once.
            QWidget *host = window();
            // The method is looked up by name at run time, so renaming it in the host window
            // breaks no build but makes invokeMethod return false, and the service is then called
            // directly. A true result means the call was delivered, not that a restart follows.
            if (host == this || !QMetaObject::invokeMethod(host, "restartToUpdate"))
                updates->restartToUpdate();
        } else if (updates->state() == UpdateService::Available)
            updates->downloadUpdate();
        else
            updates->checkForUpdates(true);
    }
    syncUpdateButton();
}

// Whether the message reports a failure is read from the service's state, as the flag speaks only
// of availability.
void AboutPage::onCheckFinished(bool updateAvailable, const QString &message)
{
    Q_UNUSED(updateAvailable);
    const UpdateService *updates = m_services.updateService;
    const bool failed = updates && updates->state() == UpdateService::Error;
    showStatus(m_updateStatus, message, failed);
    syncUpdateButton();
}

void AboutPage::showStatus(QLabel *label, const QString &message, bool failed)
{
    // A failure reads as one: the error colour and its mark, never the colour of success.
    label->setText(failed && !message.isEmpty() ? QStringLiteral("\u26A0 ") + message : message);
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes, so the label is unpolished and polished. An unset property reads as false, so a
    // first message that is no failure skips this.
    if (label->property("failed").toBool() != failed) {
        label->setProperty("failed", failed);
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    // An empty message hides the label, so callers can clear a status by passing an empty string.
    label->setVisible(!message.isEmpty());
}

void AboutPage::openLink(const QUrl &url, QPushButton *button)
{
    // The message of an earlier attempt goes first, so it does not linger when this one succeeds.
    m_linkStatus->hide();
    // The callback handles the case where no browser opened. It holds its own copy of the URL and
    // a QPointer to the button, which turns null if the button is destroyed before the callback
    // runs.
    BrowserLauncher::open(url, this, [this, url, button = QPointer<QPushButton>(button)] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(url.toString());
        // Under the button pressed, where the eye is, and scrolled into view.
        if (auto *layout = qobject_cast<QBoxLayout *>(m_linkStatus->parentWidget()->layout()); layout && button) {
            // The label is removed before the button's index is read, since removal shifts what
            // follows. From its first place at index 2, removal moves the licensing button from 5
            // to 4, and inserting at 5 puts the label right below it. An index read earlier would
            // put it one button too low.
            layout->removeWidget(m_linkStatus);
            layout->insertWidget(layout->indexOf(button) + 1, m_linkStatus);
        }
        showStatus(m_linkStatus,
                   tr("Could not open a browser. The link was copied: %1").arg(url.toString()), true);
        // Waits for the event loop, so the layout can place the label before the page scrolls to
        // it. Another click may have hidden the label by then, hence the test; with the page as
        // context, the call is dropped if the page is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (m_linkStatus->isVisible())
                m_scroll->ensureWidgetVisible(m_linkStatus, 0, 24);
        });
    });
}

// The address in the settings has priority; the built-in default serves when the page has no
// settings object.
void AboutPage::openWebsite()
{
    const QString base = m_services.settings ? m_services.settings->websiteBaseUrl()
                                             : AppSettings::defaultWebsiteBaseUrl();
    openLink(QUrl(base), m_websiteButton);
}

void AboutPage::openQtLicensing()
{
    openLink(QUrl(QString::fromLatin1(kQtLicensingUrl)), m_qtLicensingButton);
}

void AboutPage::updateColumnWidth()
{
    // The event filter is installed in buildUi before the column and the inner layout exist, so
    // the pointers are tested first.
    if (!m_scroll || !m_column || !m_innerLayout)
        return;
    // Narrow pages get narrow margins, so the centred column still fits the viewport.
    const bool wide = width() >= kWidePage;
    // The column is measured against the viewport because a vertical scroll bar takes some of the
    // page's width. The choice of margins uses the page's width, so a scroll bar coming or going
    // does not flip them.
    const int viewportWidth = m_scroll->viewport()->width();
    const int margin = wide ? kWideMargin : kNarrowMargin;
    const QMargins current = m_innerLayout->contentsMargins();
    // Margins are set only when they differ, which spares a new layout pass on every resize event.
    if (current.left() != margin || current.right() != margin)
        m_innerLayout->setContentsMargins(margin, current.top(), margin, current.bottom());
    // A viewport of 500 on a narrow page gives 500 - 32 = 468. One of 1000 gives 920, held to 680,
    // and one of 250 gives 218, raised to 240.
    const int columnWidth = std::clamp(viewportWidth - 2 * margin, kMinColumn, kMaxColumn);
    // setFixedWidth sets both limits, so both are compared. This also makes maximumWidth() the
    // exact column width that updateResponsiveLayout reads.
    if (m_column->minimumWidth() != columnWidth || m_column->maximumWidth() != columnWidth)
        m_column->setFixedWidth(columnWidth);
    // Must follow the width change, or the rows would choose their direction from the previous
    // width.
    updateResponsiveLayout();
}

// Turns the three rows together at one threshold: a column of 559 stacks them, one of 560 sets
// them side by side.
void AboutPage::updateResponsiveLayout()
{
    if (!m_heroRow || !m_tileRow || !m_cardRow || !m_column)
        return;
    // Qt mirrors left to right in a right-to-left interface.
    const QBoxLayout::Direction direction =
        m_column->maximumWidth() < kStackBelow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Rows that already have the direction are left alone, so an ordinary resize does not
    // invalidate their layouts.
    for (QBoxLayout *row : {m_heroRow, m_tileRow, m_cardRow}) {
        if (row->direction() != direction)
            row->setDirection(direction);
    }
}

// The pixmap is drawn at 36 and centred in the fixed 40 by 40 label, so redrawing it never changes
// the layout.
void AboutPage::refreshLogo()
{
    m_logo->setPixmap(BrandMark::lineEyePixmap(kLogoSize, BrandPalette::of(m_services.themeManager).accent));
}

void AboutPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateColumnWidth();
}

// Fits the column on showing as well, so the first display does not depend on a resize event
// having come before.
void AboutPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateColumnWidth();
}

// Only watches: the base class's result is returned, so the viewport still handles its own resize
// event.
bool AboutPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateColumnWidth();
    return QWidget::eventFilter(watched, event);
}
