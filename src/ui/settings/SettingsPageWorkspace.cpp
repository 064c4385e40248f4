// The general section's extra folders and theme-import cards, and the indexing section's
// ignore-file card.

#include "ui/settings/SettingsPage.h"

#include "settings/AppSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kFolderListMinHeight = 88;

// Parented to the card but not yet in a layout. The text is left empty for
// retranslateWorkspaceCards to fill in.
QPushButton *cardButton(QWidget *card)
{
    auto *button = new QPushButton(card);
    button->setObjectName(QStringLiteral("ghostButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Tells only whether a workspace is usable right now. Callers ask again at each action, as it can
// close between two clicks.
bool workspaceOpen(const WorkspaceService *workspace)
{
    return workspace && workspace->isOpen();
}

// That settings file is usually written with comments and trailing commas, which the JSON
// reader refuses: drop both outside strings first.
QByteArray stripJsonComments(const QByteArray &in)
{
    // One pass over the bytes, copying everything except comments and trailing commas. The output
    // is never longer than the input, so the one reservation is enough.
    QByteArray out;
    out.reserve(in.size());
    const qsizetype n = in.size();
    bool inString = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in.at(i);
        if (inString) {
            out.append(c);
            // A backslash and the byte after it are copied as a pair, so the quote in "a\"b" does
            // not end the string. Without this, a "//" later in the same string would be cut off
            // as a comment.
            if (c == '\\' && i + 1 < n) {
                out.append(in.at(++i));
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
        } else if (c == '/' && i + 1 < n && in.at(i + 1) == '/') {
            // Stops on the newline, which is then written out by hand because the outer loop's ++i
            // steps over it. A comment on the last line simply ends the input.
            while (i < n && in.at(i) != '\n')
                ++i;
            if (i < n)
                out.append('\n');
        } else if (c == '/' && i + 1 < n && in.at(i + 1) == '*') {
            i += 2;
            while (i + 1 < n && !(in.at(i) == '*' && in.at(i + 1) == '/'))
                ++i;
            ++i; // onto the closing '/' (or past the end of an unclosed comment)
            out.append(' ');
        } else if (c == ',') {
            // A comma followed only by blanks before a closing bracket goes.
            qsizetype j = i + 1;
            // Only `j` looks ahead; `i` stays on the comma, so the blanks and comments passed over
            // here are handled by the outer loop in its normal way.
            while (j < n && QChar::isSpace(uchar(in.at(j))))
                ++j;
            // Comments after the comma were not yet removed: look past them too.
            bool trailing = false;
            while (j < n) {
                if (in.at(j) == '/' && j + 1 < n && in.at(j + 1) == '/') {
                    while (j < n && in.at(j) != '\n')
                        ++j;
                } else if (in.at(j) == '/' && j + 1 < n && in.at(j + 1) == '*') {
                    j += 2;
                    while (j + 1 < n && !(in.at(j) == '*' && in.at(j + 1) == '/'))
                        ++j;
                    // Past the closing mark. After an unclosed comment `j` ends up beyond `n`, the
                    // loop stops and the comma is kept.
                    j += 2;
                } else if (QChar::isSpace(uchar(in.at(j)))) {
                    ++j;
                } else {
                    trailing = in.at(j) == '}' || in.at(j) == ']';
                    break;
                }
            }
            if (!trailing)
                out.append(c);
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

// The title and hint precede the list, with the buttons below it. Enabled states and entries are
// not set here but in refreshExtraFolders, which depends on whether a workspace is open.
void SettingsPage::buildExtraFoldersCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    auto *layout = qobject_cast<QVBoxLayout *>(card->layout());
    m_extraFoldersTitle = new QLabel(card);
    m_extraFoldersTitle->setObjectName(QStringLiteral("settingsCardTitle"));
    m_extraFoldersHint = new QLabel(card);
    m_extraFoldersHint->setObjectName(QStringLiteral("mutedLabel"));
    m_extraFoldersHint->setWordWrap(true);
    m_extraFoldersList = new QListWidget(card);
    m_extraFoldersList->setObjectName(QStringLiteral("settingsMcpList"));
    m_extraFoldersList->setMinimumHeight(kFolderListMinHeight);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_extraFolderAddButton = cardButton(card);
    m_extraFolderRemoveButton = cardButton(card);
    buttons->addWidget(m_extraFolderAddButton);
    buttons->addWidget(m_extraFolderRemoveButton);
    buttons->addStretch(1);
    layout->addWidget(m_extraFoldersTitle);
    layout->addWidget(m_extraFoldersHint);
    layout->addWidget(m_extraFoldersList);
    layout->addLayout(buttons);
    body->addWidget(card);
    connect(m_extraFolderAddButton, &QAbstractButton::clicked, this, &SettingsPage::onExtraFolderAdd);
    connect(m_extraFolderRemoveButton, &QAbstractButton::clicked, this, &SettingsPage::onExtraFolderRemove);
}

void SettingsPage::buildImportCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_importButton = cardButton(card);
    qobject_cast<QVBoxLayout *>(card->layout())->addWidget(m_importButton, 0, Qt::AlignLeft);
    body->addWidget(card);
    connect(m_importButton, &QAbstractButton::clicked, this, &SettingsPage::importVsCodeSettings);
}

void SettingsPage::buildIgnoreFileCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    m_ignoreFileButton = cardButton(card);
    qobject_cast<QVBoxLayout *>(card->layout())->addWidget(m_ignoreFileButton, 0, Qt::AlignLeft);
    body->addWidget(card);
    connect(m_ignoreFileButton, &QAbstractButton::clicked, this, &SettingsPage::createIgnoreFile);
}

// Also restores the standard hint, which onExtraFolderAdd may have replaced with an error. The
// list is refilled because its placeholder entries are translated, but only once m_constructed is
// set.
void SettingsPage::retranslateWorkspaceCards()
{
    m_extraFoldersTitle->setText(tr("Extra folders"));
    m_extraFoldersHint->setText(tr("Add secondary folders to this workspace (indexed as @extra/<name>/…). "
                                   "Open a primary folder first."));
    m_extraFolderAddButton->setText(tr("Add folder"));
    m_extraFolderRemoveButton->setText(tr("Remove"));
    m_importButton->setText(tr("Import settings from VS Code"));
    m_ignoreFileButton->setText(tr("Create / edit .vorlixignore"));
    if (m_constructed)
        refreshExtraFolders();
}

// Fills the list from the workspace service, the source of truth for the folders. Only real
// folders carry their path under Qt::UserRole; the two placeholder lines carry none, which is how
// onExtraFolderRemove tells them apart.
void SettingsPage::refreshExtraFolders()
{
    if (!m_extraFoldersList)
        return;
    m_extraFoldersList->clear();
    if (!workspaceOpen(m_services.workspaceService)) {
        m_extraFoldersList->addItem(tr("(No workspace open)"));
        m_extraFolderAddButton->setEnabled(false);
        m_extraFolderRemoveButton->setEnabled(false);
        return;
    }
    m_extraFolderAddButton->setEnabled(true);
    m_extraFolderRemoveButton->setEnabled(true);
    const QStringList folders = m_services.workspaceService->extraFolders();
    if (folders.isEmpty()) {
        m_extraFoldersList->addItem(tr("(None)"));
        return;
    }
    for (const QString &folder : folders) {
        // Constructing the item with the list as parent also appends it and gives the list
        // ownership, so the clear() above frees it on the next refresh.
        auto *item = new QListWidgetItem(folder, m_extraFoldersList);
        item->setData(Qt::UserRole, folder);
    }
}

void SettingsPage::onExtraFolderAdd()
{
    if (!workspaceOpen(m_services.workspaceService))
        return;
    WorkspaceService *workspace = m_services.workspaceService;
    // An empty result means the user cancelled. DontResolveSymlinks keeps the path as it was
    // picked instead of the link's target.
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Add Extra Folder"), workspace->root(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    QString error;
    // The service decides whether to accept the folder, and only an accepted one is persisted. A
    // refusal leaves the list as it is and puts the reason in the hint label.
    if (workspace->addExtraFolder(folder, &error)) {
        persistExtraFolders();
        refreshExtraFolders();
    } else if (m_extraFoldersHint) {
        m_extraFoldersHint->setText(error.isEmpty() ? tr("Could not add folder") : error);
    }
}

void SettingsPage::onExtraFolderRemove()
{
    if (!workspaceOpen(m_services.workspaceService) || !m_extraFoldersList || !m_extraFoldersList->currentItem())
        return;
    // Taken as a copy before the refresh below, whose clear() deletes the item. It is empty for
    // "(None)", so selecting that line and pressing Remove does nothing.
    const QString path = m_extraFoldersList->currentItem()->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    m_services.workspaceService->removeExtraFolder(path);
    persistExtraFolders();
    refreshExtraFolders();
}

// Stores the complete list under the workspace root, replacing a per-folder update. Call it after
// the service has changed, since it saves what the service reports at that moment.
void SettingsPage::persistExtraFolders()
{
    if (!workspaceOpen(m_services.workspaceService))
        return;
    WorkspaceService *workspace = m_services.workspaceService;
    m_settings->setExtraFoldersForWorkspace(workspace->root(), workspace->extraFolders());
}

void SettingsPage::createIgnoreFile()
{
    // Without a root there is no place for the file, so the section's description line tells the
    // user what to do. That label may be missing, in which case the click has no visible effect.
    if (!workspaceOpen(m_services.workspaceService)) {
        if (QLabel *lede = sectionLede(QStringLiteral("indexing")))
            lede->setText(tr("Open a workspace to edit .vorlixignore."));
        return;
    }
    const QString path = QDir(m_services.workspaceService->root())
                             .filePath(QStringLiteral(".vorlixignore"));
    // NewOnly: an entry already there, a dangling link included, is never written through.
    QFile file(path);
    // Opening fails if the file exists, so the header line goes only into a new file and existing
    // rules are kept. Either way the path is then handed to the desktop.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly)) {
        file.write("# Vorlix ignore (gitignore syntax)\n");
        file.close();
    }
    // fromLocalFile builds a proper file URL, escaping characters such as "#" or "%" that would
    // change its meaning if the path were parsed as a URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Reads one value, the colour theme's name, and maps it to one of this application's theme modes.
// No other setting is taken over.
void SettingsPage::importVsCodeSettings()
{
    const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(QStringLiteral("Code/User/settings.json"));
    QLabel *lede = sectionLede(QStringLiteral("general"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (lede)
            lede->setText(tr("Could not read VS Code settings at %1").arg(path));
        return;
    }
    // Text that still does not parse gives a null document, for which isObject() is false, so the
    // current theme is left alone.
    const QJsonDocument document = QJsonDocument::fromJson(stripJsonComments(file.readAll()));
    if (!document.isObject())
        return;
    // A missing key or a value that is not a string gives an empty name. No word is found in it,
    // so no branch below applies and the theme mode stays unchanged.
    const QString theme = document.object().value(QStringLiteral("workbench.colorTheme")).toString();
    const auto has = [&](const char *word) { return theme.contains(QLatin1String(word), Qt::CaseInsensitive); };
    // These marks pick the classic variants, so they are tested before the plain words: "Default
    // Dark+" becomes ClassicDark, while "Solarized Dark" has no mark and becomes Dark. Tested the
    // other way round, the plain branch would catch both.
    const bool marker = has("Modern") || has("Default") || has("+");
    if (has("Light") && marker)
        m_settings->setThemeMode(AppSettings::ClassicLight);
    else if (has("Dark") && marker)
        m_settings->setThemeMode(AppSettings::ClassicDark);
    else if (has("Dark"))
        m_settings->setThemeMode(AppSettings::Dark);
    else if (has("Light"))
        m_settings->setThemeMode(AppSettings::Light);
    // setThemeMode refills the page, which sets the descriptions again: the message goes last.
    if ((lede = sectionLede(QStringLiteral("general"))))
        lede->setText(tr("Imported theme preferences from VS Code."));
}
