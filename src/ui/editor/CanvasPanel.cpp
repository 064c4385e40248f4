/*
 * Shows a canvas source as a static page and keeps it in step with its file. Construction builds
 * the widgets, loads once and then subscribes to changes; the buttons and the change signals lead
 * back into reload(), which reads either at once from disk or asynchronously through a host's
 * backend. The text becomes HTML in previewHtmlFromTsx(), and showHtml() swaps its SVG charts for
 * images before the browser gets it. Whether the file is local or a host's is settled once, in the
 * constructor, and each later load relies on it.
 */
#include "ui/editor/CanvasPanel.h"

#include "core/AsyncWork.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

CanvasPanel::CanvasPanel(WorkspaceService *workspace, WorkspaceWatch *watch,
                         const ThemeManager *theme, const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_path(QFileInfo(path).absoluteFilePath())
    , m_watch(watch)
{
    setObjectName(QStringLiteral("canvasPanel"));
    // A host's file is read and watched through the workspace's backend: the local disk
    // may hold nothing, or another file, at that path.
    const std::shared_ptr<IFileBackend> backend = workspace ? workspace->fileBackendRef() : nullptr;
    m_isRemote = backend && backend->isRemote();
    if (m_isRemote)
        m_remote = backend;
    // The widgets have to exist before reload(), which writes to the title and the preview;
    // m_isRemote and m_remote have to be set by then too, as reload() picks its way of reading by
    // them.
    buildUi();
    reload();
    if (m_isRemote) {
        backend->watch(m_path);
        // The signal names the entry that changed, which may be another file, so the path is
        // compared first. With `this` as context the connection ends with the page.
        connect(backend.get(), &IFileBackend::entryChanged, this, [this](const QString &changed) {
            if (filePathsEqual(changed, m_path))
                reload();
        });
    } else if (m_watch && !m_path.isEmpty()) {
        m_watch->watchEntry(this, m_path);
        connect(m_watch.data(), &WorkspaceWatch::entryChanged, this,
                [this](const QObject *owner, const QString &) {
                    // The watch reports entries of several owners through one signal; without this
                    // test a page would reload for another owner's file.
                    if (owner == this)
                        onFileChanged();
                });
    }
}

CanvasPanel::~CanvasPanel()
{
    // m_watch is a QPointer: it is null here when the watch was destroyed before the page.
    if (m_watch)
        m_watch->unwatchEntries(this);
}

void CanvasPanel::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *chrome = new QWidget(this);
    chrome->setObjectName(QStringLiteral("canvasChrome"));
    auto *row = new QHBoxLayout(chrome);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);

    m_title = new QLabel(chrome);
    m_title->setObjectName(QStringLiteral("canvasTitle"));
    QFont font = m_title->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    m_title->setFont(font);
    row->addWidget(m_title, 0);

    m_hint = new QLabel(tr("Canvas preview \u00b7 Tables & charts extracted; Edit source for full TSX"), chrome);
    m_hint->setObjectName(QStringLiteral("canvasHint"));
    // The hint takes the stretch, so the title stays at the left and the two buttons at the right
    // edge.
    row->addWidget(m_hint, 1);

    m_refreshButton = new QPushButton(tr("Refresh"), chrome);
    m_refreshButton->setObjectName(QStringLiteral("ghostButton"));
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_refreshButton, 0);

    m_editSourceButton = new QPushButton(tr("Edit source"), chrome);
    m_editSourceButton->setObjectName(QStringLiteral("ghostButton"));
    m_editSourceButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_editSourceButton, 0);

    m_preview = new QTextBrowser(this);
    m_preview->setObjectName(QStringLiteral("canvasPreview"));
    m_preview->setOpenExternalLinks(false);
    // A click on a link in the preview leads nowhere; otherwise the browser would replace the
    // canvas with the link's target.
    m_preview->setOpenLinks(false);
    m_preview->setFrameShape(QFrame::NoFrame);

    layout->addWidget(chrome, 0);
    layout->addWidget(m_preview, 1);

    connect(m_refreshButton, &QPushButton::clicked, this, &CanvasPanel::reload);
    connect(m_editSourceButton, &QPushButton::clicked, this, [this] { emit editSourceRequested(m_path); });

    applyTheme();
}

// The rules find the widgets by the object names set in the constructor and buildUi(), so a name
// changed there has to change here. reload() calls this again, so a refresh also picks up changed
// theme colours.
void CanvasPanel::applyTheme()
{
    const BrandPalette palette = BrandPalette::of(m_theme);
    setStyleSheet(QStringLiteral("#canvasPanel{background:%1;}#canvasChrome{background:%2;border-bottom:1px solid %3;}"
                                 "#canvasTitle{color:%4;}#canvasHint{color:%5;font-size:12px;}"
                                 "#canvasPreview{background:%1;color:%4;padding:16px 20px;}")
                      .arg(palette.background.name(), palette.panel.name(), palette.border.name(),
                           palette.text.name(), palette.textSecondary.name()));
}

void CanvasPanel::reload()
{
    applyTheme();
    const QFileInfo info(m_path);
    // Only the last suffix goes: "sales.canvas.tsx" gives the title "sales.canvas".
    const QString baseName = info.completeBaseName();
    m_title->setText(baseName.isEmpty() ? tr("Canvas") : baseName);
    m_title->setToolTip(m_path);

    if (m_isRemote) {
        // The read holds the backend until it ends: it never reads through one freed under it.
        const std::shared_ptr<IFileBackend> backend = m_remote.lock();
        if (!backend) {
            // The host's workspace has gone; a local file of that path is not this canvas.
            showUnreadable();
            return;
        }
        // Replies may come out of order. If a second reload starts while the first still reads,
        // the counter goes from 1 to 2, and the reply carrying 1 is dropped instead of covering
        // newer text.
        const quint64 generation = ++m_loadGeneration;
        const QString path = m_path;
        AsyncWork::runHostRequest(
            this, [backend, path]() { return backend->read(path, 0, -1); },
            [this, generation, path](FileIoResult result) {
                if (generation != m_loadGeneration || path != m_path)
                    return;
                if (result.ok)
                    showSource(QString::fromUtf8(result.data));
                else
                    showUnreadable();
            });
        return;
    }

    // A local file is read in full on the calling thread, so no generation is needed here.
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        showSource(QString::fromUtf8(file.readAll()));
    else
        showUnreadable();
}

void CanvasPanel::onFileChanged()
{
    // Saving through a new file renamed over this one ends the file's watch.
    if (m_watch && !m_watch->entries(this).contains(m_path) && QFileInfo::exists(m_path))
        m_watch->watchEntry(this, m_path);
    // Runs also when the file is gone; the page then shows the unreadable note instead of stale
    // content.
    reload();
}

void CanvasPanel::showSource(const QString &source)
{
    showHtml(previewHtmlFromTsx(source, QFileInfo(m_path).fileName(), BrandPalette::of(m_theme)));
}

void CanvasPanel::showUnreadable()
{
    showHtml(unreadableHtml());
}

// The rich-text engine draws no SVG: each chart is drawn here into an image of the same
// size, which the document shows in the element's place.
void CanvasPanel::showHtml(const QString &html)
{
    // The lazy match ends at the first closing tag, so two charts in a row stay two matches and
    // the text between them survives.
    static const QRegularExpression svgElement(QStringLiteral(R"(<svg\b([^>]*)>[\s\S]*?</svg>)"));
    static const QRegularExpression widthAttr(QStringLiteral(R"RE(\bwidth="(\d+)")RE"));
    static const QRegularExpression heightAttr(QStringLiteral(R"RE(\bheight="(\d+)")RE"));

    QTextDocument *document = m_preview->document();
    // Drops the images of the previous load with the text.
    document->clear();
    const qreal ratio = std::max<qreal>(1.0, m_preview->devicePixelRatioF());
    QString shown;
    qsizetype from = 0;
    int index = 0;
    QRegularExpressionMatchIterator it = svgElement.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString attributes = match.captured(1);
        // Only whole numbers in quotes count: a missing width or "100%" matches nothing and
        // becomes 0.
        const int width = widthAttr.match(attributes).captured(1).toInt();
        const int height = heightAttr.match(attributes).captured(1).toInt();
        shown += QStringView(html).mid(from, match.capturedStart(0) - from);
        from = match.capturedEnd(0);
        // `from` has already moved past the element, so a chart without a usable size is left out
        // of the page altogether.
        if (width <= 0 || height <= 0)
            continue;
        QString svg = match.captured(0);
        if (!attributes.contains(QLatin1String("xmlns")))
            svg.insert(4, QLatin1String(" xmlns=\"http://www.w3.org/2000/svg\""));
        QSvgRenderer renderer(svg.toUtf8());
        // Device pixels, rounded up so no edge is cut: a width of 301 at ratio 1.5 is 451.5 and
        // gives 452. Setting the ratio on the image lets the painter below keep working in the
        // chart's own units.
        QImage image(QSize(int(std::ceil(width * ratio)), int(std::ceil(height * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels. A chart the renderer rejects stays a transparent
        // gap of the right size.
        image.fill(Qt::transparent);
        if (renderer.isValid()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            renderer.render(&painter, QRectF(0, 0, width, height));
        }
        // The index keeps the names distinct within one document; the resource and the image tag
        // have to use the same name.
        const QString name = QStringLiteral("vorlix-canvas-chart:%1").arg(index++);
        document->addResource(QTextDocument::ImageResource, QUrl(name), image);
        shown += QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\">")
                     .arg(name, QString::number(width), QString::number(height));
    }
    // The rest after the last chart; without charts `from` is still 0 and the whole HTML passes
    // unchanged.
    shown += QStringView(html).mid(from);
    m_preview->setHtml(shown);
}
