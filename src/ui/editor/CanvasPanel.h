#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class BrandPalette;
class IFileBackend;
class QLabel;
class QPushButton;
class QTextBrowser;
class ThemeManager;
class WorkspaceService;
class WorkspaceWatch;

// The preview page of a ".canvas.tsx" file: a chrome row with the title and two buttons
// above the file's recognised elements drawn as static HTML. The source is never run. The
// page follows the file on disk (or on the host of `workspace`'s folder, as it is when the
// page is built) and reloads when it changes.
class CanvasPanel : public QWidget
{
    Q_OBJECT
public:
    // `watch` follows a local file; a host's file is followed through `workspace`'s backend.
    // The page is drawn in the palette of `theme` (dark without one).
    CanvasPanel(WorkspaceService *workspace, WorkspaceWatch *watch, const ThemeManager *theme,
                const QString &path, QWidget *parent = nullptr);
    ~CanvasPanel() override;

    QString path() const { return m_path; }
    // The file is a host's (read through the workspace's backend when the page was built).
    bool isRemote() const { return m_isRemote; }
    void reload();

    // The preview document of a canvas source; `fileName` only names the file in the note
    // shown when nothing is recognised. Pure: same text and palette, same bytes.
    static QString previewHtmlFromTsx(const QString &source, const QString &fileName,
                                      const BrandPalette &palette);

signals:
    void editSourceRequested(const QString &path);

private:
    void buildUi();
    void applyTheme();
    void onFileChanged();
    void showSource(const QString &source);
    void showUnreadable();
    void showHtml(const QString &html);
    static QString unreadableHtml();

    const ThemeManager *m_theme = nullptr;
    QString m_path;
    QLabel *m_title = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_editSourceButton = nullptr;
    QTextBrowser *m_preview = nullptr;
    QPointer<WorkspaceWatch> m_watch;
    // Set when the workspace lives on a host: the file is read and watched through it. Held
    // weakly: a closed folder's backend is kept alive by no page.
    std::weak_ptr<IFileBackend> m_remote;
    bool m_isRemote = false;
    quint64 m_loadGeneration = 0;
};
