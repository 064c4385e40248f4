// The floors of src/: every `#include "<folder>/..."` under src/ goes to the including file's
// own floor or one below it, no folder but app/ and ui/ includes ui/, and only src/ui/ holds
// widgets. Nothing under src/ui/ names the application object or includes app/, nor looks a
// process singleton of src/ up with X::instance(): widgets are handed their services, and only
// src/ui/ includes the document layer, src/ui/documents/. Only src/workspace and src/app make a
// WorkspaceWatch. A class spread over several files names each part ClassPart.cpp. The same
// order, in words, is in the README's "Layout" table.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <functional>

namespace {

// Bottom first. A file may include its own folder and the folders of its floor and of the
// floors below; folders share a floor only where each uses the other throughout.
const QList<QStringList> kFloors = {
    {QStringLiteral("core")},
    // The road to a host: its Local API client, the WebSocket framing of its event stream,
    // the host artefact's names and the secret stripping of what it answers. Every service
    // that reaches a host (workspace, terminal, git, lsp, search, ssh) stands on it.
    {QStringLiteral("remote")},
    // Preferences read the workspace (path rules, ignore files, recent folders) and the
    // workspace's guards read preferences: one floor. The code index the workspace hands its
    // readers is a plain QObject to it.
    {QStringLiteral("settings"), QStringLiteral("workspace")},
    // The tool framework with edit/ and fs/; what it needs from above comes through the
    // interfaces it declares (IToolPermissions, IToolHooks, ToolHost).
    {QStringLiteral("tools")},
    // terminal.execute reaches the task manager through IBackgroundCommandTasks.
    {QStringLiteral("shell")},
    {QStringLiteral("terminal")},
    {QStringLiteral("mcp")},
    {QStringLiteral("git")},
    // The symbol fallback of the code index comes through IWorkspaceSymbolIndex.
    {QStringLiteral("lsp")},
    {QStringLiteral("index")},
    {QStringLiteral("search")},
    // A remote folder points git and the language servers at the host it opened.
    {QStringLiteral("ssh")},
    // The provider checks permissions through tools/' IToolPermissions.
    {QStringLiteral("model")},
    // The engine (with the model-facing tools, agent/tools/) runs the tasks and
    // conversations the sessions keep, and they call back into it: one floor.
    {QStringLiteral("agent"), QStringLiteral("sessions")},
    // Product notices go out through IProductNoticeSink; the end of a session is a signal
    // the application connects.
    {QStringLiteral("account")},
    // The front ends: the application object, the window and the Local API, which serves
    // the application's services and is started by it.
    {QStringLiteral("localapi"), QStringLiteral("app"), QStringLiteral("ui")},
};

// Only these folders may include ui/.
const QSet<QString> kMayIncludeUi = {QStringLiteral("app"), QStringLiteral("ui")};

// Includes against the order that stay for now: the including file, the included header,
// and why. A line that no longer matches an include fails the test too. None is left: what
// a floor needs from above comes through an interface it declares, installed by the
// application object.
struct Exception
{
    const char *file;
    const char *header;
    const char *reason;
};
const QList<Exception> kExceptions = {};

// Classes of src/ that src/ui/ still looks up with X::instance(), and why. An entry that no
// longer matches a look-up fails the test too.
struct SingletonException
{
    const char *className;
    const char *reason;
};
const QList<SingletonException> kSingletonExceptions = {};

// Qt's widget classes; a class derived from one (or from a widget class of src/) is a widget.
const QSet<QString> kQtWidgetClasses = {
    QStringLiteral("QWidget"), QStringLiteral("QAbstractButton"), QStringLiteral("QPushButton"),
    QStringLiteral("QToolButton"), QStringLiteral("QCheckBox"), QStringLiteral("QRadioButton"),
    QStringLiteral("QCommandLinkButton"), QStringLiteral("QFrame"), QStringLiteral("QLabel"),
    QStringLiteral("QLCDNumber"), QStringLiteral("QSplitter"), QStringLiteral("QSplitterHandle"),
    QStringLiteral("QStackedWidget"), QStringLiteral("QToolBox"),
    QStringLiteral("QAbstractScrollArea"), QStringLiteral("QScrollArea"),
    QStringLiteral("QAbstractItemView"), QStringLiteral("QListView"), QStringLiteral("QListWidget"),
    QStringLiteral("QTreeView"), QStringLiteral("QTreeWidget"), QStringLiteral("QTableView"),
    QStringLiteral("QTableWidget"), QStringLiteral("QColumnView"), QStringLiteral("QHeaderView"),
    QStringLiteral("QUndoView"), QStringLiteral("QTextEdit"), QStringLiteral("QTextBrowser"),
    QStringLiteral("QPlainTextEdit"), QStringLiteral("QGraphicsView"), QStringLiteral("QMdiArea"),
    QStringLiteral("QMdiSubWindow"), QStringLiteral("QLineEdit"), QStringLiteral("QComboBox"),
    QStringLiteral("QFontComboBox"), QStringLiteral("QAbstractSlider"), QStringLiteral("QSlider"),
    QStringLiteral("QScrollBar"), QStringLiteral("QDial"), QStringLiteral("QAbstractSpinBox"),
    QStringLiteral("QSpinBox"), QStringLiteral("QDoubleSpinBox"), QStringLiteral("QDateTimeEdit"),
    QStringLiteral("QDateEdit"), QStringLiteral("QTimeEdit"), QStringLiteral("QDialog"),
    QStringLiteral("QMessageBox"), QStringLiteral("QFileDialog"), QStringLiteral("QColorDialog"),
    QStringLiteral("QFontDialog"), QStringLiteral("QInputDialog"), QStringLiteral("QProgressDialog"),
    QStringLiteral("QErrorMessage"), QStringLiteral("QWizard"), QStringLiteral("QWizardPage"),
    QStringLiteral("QMainWindow"), QStringLiteral("QMenu"), QStringLiteral("QMenuBar"),
    QStringLiteral("QToolBar"), QStringLiteral("QStatusBar"), QStringLiteral("QTabBar"),
    QStringLiteral("QTabWidget"), QStringLiteral("QDockWidget"), QStringLiteral("QGroupBox"),
    QStringLiteral("QProgressBar"), QStringLiteral("QSizeGrip"), QStringLiteral("QSplashScreen"),
    QStringLiteral("QRubberBand"), QStringLiteral("QFocusFrame"), QStringLiteral("QCalendarWidget"),
    QStringLiteral("QKeySequenceEdit"), QStringLiteral("QDialogButtonBox"),
    QStringLiteral("QOpenGLWidget"), QStringLiteral("QSvgWidget"),
};

struct SourceFile
{
    QString path; // relative to src/, e.g. "workspace/FileTreeWalk.cpp"
    QString folder;
    QStringList lines;
};

QString srcDir()
{
    return qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/src");
}

QList<SourceFile> readSources()
{
    QList<SourceFile> files;
    const QDir root(srcDir());
    QDirIterator it(root.path(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString absolute = it.next();
        QFile file(absolute);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        SourceFile source;
        source.path = root.relativeFilePath(absolute);
        source.folder = source.path.section(QLatin1Char('/'), 0, 0);
        source.lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        files.append(source);
    }
    std::sort(files.begin(), files.end(),
              [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });
    return files;
}

int floorOf(const QString &folder)
{
    for (int i = 0; i < kFloors.size(); ++i) {
        if (kFloors.at(i).contains(folder))
            return i;
    }
    return -1;
}

QString floorName(int floor)
{
    // Counted from 1, as the README's table does.
    return QStringLiteral("floor %1 (%2)").arg(floor + 1).arg(kFloors.at(floor).join(u' '));
}

// The text without comments and string literals, for finding class heads.
QString codeOnly(const QStringList &lines)
{
    static const QRegularExpression comments(QStringLiteral("/[/][^\\n]*|/[*].*?[*]/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression strings(QStringLiteral("\"(?:[^\"\\\\\\n]|\\\\.)*\""));
    QString text = lines.join(QLatin1Char('\n'));
    text.replace(strings, QStringLiteral("\"\""));
    text.replace(comments, QStringLiteral(" "));
    return text;
}

// Every class defined in the file with its direct bases, names only.
QHash<QString, QStringList> classHeads(const SourceFile &source)
{
    static const QRegularExpression head(
        QStringLiteral("\\b(?:class|struct)\\s+(\\w+)\\s*(?:final\\s*)?:\\s*([^;{()]*)\\{"));
    static const QRegularExpression templateArgs(QStringLiteral("<[^<>]*>"));
    static const QRegularExpression specifiers(
        QStringLiteral("\\b(?:public|protected|private|virtual)\\b"));
    QHash<QString, QStringList> heads;
    const QString code = codeOnly(source.lines);
    for (auto match = head.globalMatch(code); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        QString bases = m.captured(2);
        while (bases.contains(templateArgs))
            bases.remove(templateArgs);
        bases.remove(specifiers);
        QStringList names;
        for (const QString &base : bases.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = base.trimmed().section(QStringLiteral("::"), -1);
            if (!name.isEmpty())
                names << name;
        }
        heads.insert(m.captured(1), names);
    }
    return heads;
}

// Every class or struct a header of src/ defines (with a body), by name.
QSet<QString> projectClasses(const QList<SourceFile> &sources)
{
    static const QRegularExpression definition(
        QStringLiteral("\\b(?:class|struct)\\s+(\\w+)\\s*(?:final\\s*)?(?::[^;{()]*)?\\{"));
    QSet<QString> names;
    for (const SourceFile &source : sources) {
        if (!source.path.endsWith(QStringLiteral(".h")))
            continue;
        const QString code = codeOnly(source.lines);
        for (auto match = definition.globalMatch(code); match.hasNext();)
            names.insert(match.next().captured(1));
    }
    return names;
}

// The line without its string literals and its // comment.
QString lineCode(const QString &line)
{
    static const QRegularExpression strings(QStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\""));
    QString code = line;
    code.replace(strings, QStringLiteral("\"\""));
    const qsizetype comment = code.indexOf(QStringLiteral("//"));
    return comment >= 0 ? code.left(comment) : code;
}

// The classes the definitions in a .cpp file belong to, counted, where the class is declared
// in a header of its own name in the file's folder (so a call, a namespace or a Qt type is not
// taken for one). `headers` holds "folder/Name.h" for each such class.
QHash<QString, int> definedClasses(const SourceFile &source, const QSet<QString> &headers)
{
    static const QRegularExpression definition(
        QStringLiteral("^(?!\\s)(?:[\\w:<>*&, ]+?[\\s*&])?([A-Z]\\w+)::~?\\w+\\s*\\([^;]*$"));
    QHash<QString, int> counts;
    const QString folder = source.path.section(QLatin1Char('/'), 0, -2);
    for (const QString &line : source.lines) {
        const QRegularExpressionMatch m = definition.match(line);
        if (m.hasMatch() && headers.contains(folder + u'/' + m.captured(1) + QStringLiteral(".h")))
            ++counts[m.captured(1)];
    }
    return counts;
}

} // namespace

class TestLayers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDir(srcDir()).exists(), qPrintable(QStringLiteral("no source tree at ")
                                                     + srcDir()));
        m_sources = readSources();
        QVERIFY(!m_sources.isEmpty());
    }

    void everyFolderHasAFloor()
    {
        QStringList unplaced;
        for (const QString &folder :
             QDir(srcDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (floorOf(folder) < 0)
                unplaced << QStringLiteral("src/%1/: give it a floor in tst_layers.cpp").arg(folder);
        }
        QVERIFY2(unplaced.isEmpty(), qPrintable(unplaced.join(u'\n')));
    }

    void includesKeepTheFloors()
    {
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s*\"(([A-Za-z_]\\w*)/[^\"]+)\""));
        QHash<QString, const Exception *> exceptions;
        for (const Exception &exception : kExceptions)
            exceptions.insert(QString::fromLatin1(exception.file) + u'|'
                                  + QString::fromLatin1(exception.header),
                              &exception);
        QSet<QString> used;
        QStringList broken;
        for (const SourceFile &source : std::as_const(m_sources)) {
            const int from = floorOf(source.folder);
            if (from < 0)
                continue; // everyFolderHasAFloor names it
            for (int i = 0; i < source.lines.size(); ++i) {
                const QRegularExpressionMatch m = include.match(source.lines.at(i));
                if (!m.hasMatch())
                    continue;
                const QString header = m.captured(1);
                const QString folder = m.captured(2);
                const int to = floorOf(folder);
                if (to < 0 || folder == source.folder)
                    continue; // an outside library's header, or the file's own folder
                QString rule;
                if (folder == QLatin1String("ui") && !kMayIncludeUi.contains(source.folder)) {
                    rule = QStringLiteral("only app/ and ui/ include ui/; a service folder "
                                          "never does");
                } else if (to > from) {
                    rule = QStringLiteral("%1/ is on %2, above %3/ on %4: a folder includes "
                                          "only its own floor and those below")
                               .arg(folder, floorName(to), source.folder, floorName(from));
                }
                if (rule.isEmpty())
                    continue;
                const QString key = source.path + u'|' + header;
                if (exceptions.contains(key)) {
                    used.insert(key);
                    continue;
                }
                broken << QStringLiteral("src/%1:%2: includes \"%3\": %4")
                              .arg(source.path)
                              .arg(i + 1)
                              .arg(header, rule);
            }
        }
        for (auto it = exceptions.cbegin(); it != exceptions.cend(); ++it) {
            if (!used.contains(it.key())) {
                broken << QStringLiteral("tst_layers.cpp: the exception for src/%1 including "
                                         "\"%2\" matches no include against the floors; "
                                         "remove it")
                              .arg(QString::fromLatin1(it.value()->file),
                                   QString::fromLatin1(it.value()->header));
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QLatin1Char('\n') + broken.join(u'\n')));
    }

    void widgetsLiveUnderUi()
    {
        // Widget classes of src/, found by following bases until no new one turns up.
        QHash<QString, QStringList> basesOf;
        for (const SourceFile &source : std::as_const(m_sources)) {
            const QHash<QString, QStringList> heads = classHeads(source);
            for (auto it = heads.cbegin(); it != heads.cend(); ++it)
                basesOf.insert(it.key(), it.value());
        }
        QSet<QString> widgets = kQtWidgetClasses;
        for (bool grew = true; grew;) {
            grew = false;
            for (auto it = basesOf.cbegin(); it != basesOf.cend(); ++it) {
                if (widgets.contains(it.key()))
                    continue;
                for (const QString &base : it.value()) {
                    if (widgets.contains(base)) {
                        widgets.insert(it.key());
                        grew = true;
                        break;
                    }
                }
            }
        }
        QStringList misplaced;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (source.folder == QLatin1String("ui"))
                continue;
            const QHash<QString, QStringList> heads = classHeads(source);
            for (auto it = heads.cbegin(); it != heads.cend(); ++it) {
                if (widgets.contains(it.key())) {
                    misplaced << QStringLiteral("src/%1: defines the widget class %2 (derived "
                                                "from %3): widgets live under src/ui/<area>/")
                                     .arg(source.path, it.key(), it.value().join(u','));
                }
            }
        }
        QVERIFY2(misplaced.isEmpty(), qPrintable(QLatin1Char('\n') + misplaced.join(u'\n')));
    }

    // The core helpers moved to src/core/ must not come back to the top floor.
    void coreHelpersStayInCore()
    {
        QStringList back;
        for (const char *name : {"EventBus", "BusEvent", "EventTypes", "AppLog", "AsyncWork"}) {
            for (const char *ext : {".h", ".cpp"}) {
                const QString path = QStringLiteral("app/") + QLatin1String(name)
                                     + QLatin1String(ext);
                if (QFile::exists(srcDir() + u'/' + path))
                    back << QStringLiteral("src/%1: belongs in src/core/").arg(path);
            }
        }
        QVERIFY2(back.isEmpty(), qPrintable(back.join(u'\n')));
    }

    // Widgets are handed the services they use by the code that builds them; none looks
    // one up from the application object.
    void uiIsHandedItsServices()
    {
        static const QRegularExpression application(QStringLiteral("\\bVorlixApp\\b"));
        static const QRegularExpression appInclude(QStringLiteral("^\\s*#\\s*include\\s*\"app/"));
        const QStringList found = linesWhere(
            [](const SourceFile &source) { return source.folder == QLatin1String("ui"); },
            [](const QString &line) { return line.contains(application) || line.contains(appInclude); },
            QStringLiteral("hand the service to the widget where it is built"));
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(u'\n')));
    }

    // A process singleton of src/ is handed to the widgets that use it, through the service
    // structs the window gives each area: nothing under src/ui/ looks one up.
    void uiLooksUpNoSingleton()
    {
        static const QRegularExpression lookUp(QStringLiteral("\\b([A-Za-z_]\\w*)\\s*::\\s*instance\\s*\\("));
        const QSet<QString> ours = projectClasses(m_sources);
        QSet<QString> excepted;
        for (const SingletonException &exception : kSingletonExceptions)
            excepted.insert(QLatin1String(exception.className));
        QStringList found;
        QSet<QString> used;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (source.folder != QLatin1String("ui"))
                continue;
            for (int i = 0; i < source.lines.size(); ++i) {
                const QString code = lineCode(source.lines.at(i));
                for (auto match = lookUp.globalMatch(code); match.hasNext();) {
                    const QString name = match.next().captured(1);
                    if (!ours.contains(name))
                        continue;
                    if (excepted.contains(name)) {
                        used.insert(name);
                        continue;
                    }
                    found << QStringLiteral("src/%1:%2: %3: hand %4 to the widget where it is "
                                            "built (a service struct)")
                                 .arg(source.path)
                                 .arg(i + 1)
                                 .arg(source.lines.at(i).trimmed(), name);
                }
            }
        }
        for (const QString &name : std::as_const(excepted)) {
            if (!used.contains(name))
                found << QStringLiteral("%1: no longer looked up under src/ui/; remove its "
                                        "exception from tst_layers.cpp")
                             .arg(name);
        }
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(u'\n')));
    }

    // A widget paints with the palette of the theme manager it was handed
    // (BrandPalette::of), never with the application's applied theme looked up from anywhere.
    void uiPaintsWithTheThemeItIsHanded()
    {
        static const QRegularExpression lookUp(QStringLiteral("\\bBrandPalette\\s*::\\s*(?:current\\s*\\(|isDark\\s*\\(\\s*\\))"));
        const QSet<QString> own = {QStringLiteral("ui/workbench/BrandPalette.h"),
                                   QStringLiteral("ui/workbench/BrandPalette.cpp")};
        const QStringList found = linesWhere(
            [&own](const SourceFile &source) {
                return source.folder == QLatin1String("ui") && !own.contains(source.path);
            },
            [](const QString &line) { return lineCode(line).contains(lookUp); },
            QStringLiteral("paint with BrandPalette::of() (or isDark()) of the theme manager the widget is handed"));
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(u'\n')));
    }

    // The open documents (src/ui/documents/: where load, save, disk checks and recovery
    // happen) are the window's, handed to its pages. Nothing outside src/ui/ reaches them,
    // not even the application object or the Local API: below the window a file is read and
    // written through the workspace.
    void documentsStayInUi()
    {
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s*\"(ui/documents/[^\"]+)\""));
        QStringList found;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (source.folder == QLatin1String("ui"))
                continue;
            for (int i = 0; i < source.lines.size(); ++i) {
                const QRegularExpressionMatch m = include.match(source.lines.at(i));
                if (m.hasMatch()) {
                    found << QStringLiteral("src/%1:%2: includes \"%3\": the document layer is "
                                            "the window's; below src/ui/ go through the workspace")
                                 .arg(source.path)
                                 .arg(i + 1)
                                 .arg(m.captured(1));
                }
            }
        }
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(u'\n')));
    }

    // The workspace's files have one watch, on one inotify descriptor: the workspace service
    // makes it, the application hands it on, and everything else that watches those files is
    // handed it. A watch made anywhere else is a second keeper of the same events.
    void oneWorkspaceWatch()
    {
        static const QRegularExpression made(QStringLiteral(
            "\\bnew\\s+WorkspaceWatch\\b"
            "|\\bmake_(?:unique|shared)\\s*<\\s*WorkspaceWatch\\s*>"
            "|\\bWorkspaceWatch\\s+\\w+\\s*[({;=]"
            "|(?<![\\w:<&*~])WorkspaceWatch\\s*[({]"));
        const QSet<QString> makers = {QStringLiteral("workspace"), QStringLiteral("app")};
        const QStringList found = linesWhere(
            [&makers](const SourceFile &source) { return !makers.contains(source.folder); },
            [](const QString &line) { return lineCode(line).contains(made); },
            QStringLiteral("hand it the workspace's watch (WorkspaceService::workspaceWatch)"));
        QVERIFY2(found.isEmpty(), qPrintable(QLatin1Char('\n') + found.join(u'\n')));
    }

    // A class spread over several files names each part after it: ClassPart.cpp.
    void classPartsNamedAfterTheirClass()
    {
        QSet<QString> headers;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (!source.path.endsWith(QStringLiteral(".h")))
                continue;
            const QString name = source.path.section(QLatin1Char('/'), -1).chopped(2);
            const QRegularExpression declares(QStringLiteral("^\\s*(?:class|struct)\\s+%1\\b(?!\\s*;)")
                                                  .arg(QRegularExpression::escape(name)),
                                              QRegularExpression::MultilineOption);
            if (codeOnly(source.lines).contains(declares))
                headers.insert(source.path);
        }
        QStringList misnamed;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (!source.path.endsWith(QStringLiteral(".cpp")))
                continue;
            const QString stem = source.path.chopped(4);
            const QString base = stem.section(QLatin1Char('/'), -1);
            if (headers.contains(stem + QStringLiteral(".h")) || base == QLatin1String("main")
                || base.endsWith(QStringLiteral("_main")))
                continue;
            const QHash<QString, int> counts = definedClasses(source, headers);
            QString owner;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (owner.isEmpty() || it.value() > counts.value(owner)
                    || (it.value() == counts.value(owner) && it.key() < owner))
                    owner = it.key();
            }
            if (owner.isEmpty())
                continue;
            const bool named = base.size() > owner.size() && base.startsWith(owner)
                               && base.at(owner.size()).isUpper() && !base.contains(u'_');
            if (!named) {
                misnamed << QStringLiteral("src/%1: defines members of %2; name it %2<Part>.cpp")
                                .arg(source.path, owner);
            }
        }
        QVERIFY2(misnamed.isEmpty(), qPrintable(QLatin1Char('\n') + misnamed.join(u'\n')));
    }

private:
    // Each line that `matches` in the sources `where` takes, named by its place, with what
    // to do instead.
    QStringList linesWhere(const std::function<bool(const SourceFile &)> &where,
                           const std::function<bool(const QString &)> &matches, const QString &instead) const
    {
        QStringList found;
        for (const SourceFile &source : std::as_const(m_sources)) {
            if (!where(source))
                continue;
            for (int i = 0; i < source.lines.size(); ++i) {
                const QString &line = source.lines.at(i);
                if (matches(line))
                    found << QStringLiteral("src/%1:%2: %3: %4").arg(source.path).arg(i + 1).arg(line.trimmed(), instead);
            }
        }
        return found;
    }

    QList<SourceFile> m_sources;
};

QTEST_GUILESS_MAIN(TestLayers)
#include "tst_layers.moc"
