/*
 * Feeds log lines, throttled and redacted, into two records: the crash-safe buffers that signal
 * handlers read and a mutex-guarded JSON list for normal code. A GUI timer stamps a heartbeat that
 * a worker thread compares with the uptime, writing a hang file when the stamp grows too old.
 * Settings reach that worker only as atomics. Reports in the pending folder are sent one at a
 * time: m_uploading admits a single upload, and its outcome decides whether the file is deleted,
 * set aside or left for a later run. start() installs the handlers before anything else, and
 * stop() joins the worker.
 */
#include "app/CrashReporter.h"

#include "app/CrashCapture.h"
#include "core/AppLog.h"
#include "core/PrivateFolder.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace {

// The same count as CrashCapture::kRingSlots, so the list here and the crash-safe ring cover about
// the same stretch of events.
constexpr int kMaxBreadcrumbs = 96;
constexpr int kDefaultThresholdMs = 15000;
constexpr int kMaxKeptDumps = 20;
constexpr int kMaxRejected = 20;

QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(VORLIX_VERSION) : version;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Also true for a missing key and for a value that is no string, so enrichPayload replaces a null
// or a number too.
bool emptyString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return !value.isString() || value.toString().isEmpty();
}

// Keeps the newest `keep` files of `patterns` in `folder`.
void pruneFolder(const QString &folder, const QStringList &patterns, int keep)
{
    // QDir::Time sorts newest first, so everything from index `keep` on is older than the files
    // kept. With `keep` files or fewer the loop does not run.
    const QFileInfoList files = QDir(folder).entryInfoList(patterns, QDir::Files, QDir::Time);
    for (qsizetype i = keep; i < files.size(); ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}

// The install id lives in a file of its own: it is needed before the settings file has
// been checked, and opening that file early would rewrite one that cannot be read.
QString installIdPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/crash-reports/install_id");
}

// 8 to 63 letters, digits and dashes. Checked by hand: every start reads the id, and a
// pattern would be compiled for it each time.
bool plausibleId(const QByteArray &text)
{
    // An id from newId() has 36 characters, hexadecimal digits and dashes, and passes.
    if (text.size() < 8 || text.size() > 63)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
               || c == '-';
    });
}

void storeInstallId(const QString &path, const QString &id)
{
    if (!PrivateFolder::make(QFileInfo(path).path()))
        return;
    // QSaveFile writes a temporary file and renames it on commit, so an interrupted save never
    // leaves half an id under the real name. Permissions are narrowed before the id is written. If
    // saving fails, the id still serves this run, but a later start finds no stored copy of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(id.toLatin1() + '\n');
    if (!file.commit())
        AppLog::warn(QStringLiteral("Could not save the install id in %1").arg(path));
}

} // namespace

CrashReporter::CrashReporter(AppSettings *settings, ApiClient *api, SessionManager *session,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_api(api)
    , m_session(session)
{
    // The clock must run before any heartbeat or hang check, since both read it.
    m_uptime.start();
    refreshPreferences();
}

CrashReporter::~CrashReporter()
{
    // The worker's check uses this object's members, so its thread has to be joined before they
    // are destroyed.
    stop();
}

void CrashReporter::installEarlyHandlers()
{
    const QString pending = pendingDir();
    PrivateFolder::make(pending + QStringLiteral("/kept"));
    // The buffers are filled before the handlers go in, so a signal arriving right after
    // installation already finds the folder and the ids.
    CrashCapture::prepare(pending, currentSessionId(), installId(), QStringLiteral(VORLIX_VERSION));
    CrashCapture::installHandlers();
}

QString CrashReporter::pendingDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                        + QStringLiteral("/crash-reports/pending");
    PrivateFolder::make(dir);
    return dir;
}

QString CrashReporter::installId()
{
    static QMutex mutex;
    static QString cached;
    // Held through the whole lookup, so two threads asking at once cannot create two different
    // ids.
    QMutexLocker lock(&mutex);
    if (!cached.isEmpty())
        return cached;
    const QString path = installIdPath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Reads well past the 63 characters allowed, so an overlong file fails the length test
        // instead of being cut down to something that looks valid: 200 letters give 128 and are
        // refused.
        const QByteArray text = file.read(128).trimmed();
        file.close();
        if (plausibleId(text)) {
            cached = QString::fromLatin1(text);
            return cached;
        }
        const QString aside = path + QStringLiteral(".corrupt-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QFile::rename(path, aside);
    }
    cached = newId();
    // Saving syncs the file to disk, which the window's start must not wait for: a worker
    // stores the id, in use here from now on.
    QThreadPool::globalInstance()->start([path, id = cached] { storeInstallId(path, id); });
    return cached;
}

QString CrashReporter::currentSessionId()
{
    // Made on first use and fixed for the life of the process; C++ guarantees that concurrent
    // first calls initialise it once.
    static const QString session = newId();
    return session;
}

void CrashReporter::noteContext(const QString &key, const QString &value)
{
    // 36 and 180 characters stay below the table's 40 and 200 bytes for ASCII. Other text can take
    // more bytes in UTF-8, and recordContext then makes the final cut.
    const QString k = key.trimmed().left(36);
    if (k.isEmpty())
        return;
    // Redaction comes before the cut, so it sees the whole value and not a fragment.
    const QString v = PrefRuntime::redactForDiagnostics(value).left(180);
    CrashCapture::recordContext(k.toUtf8(), v.toUtf8());
}

QString CrashReporter::levelOfLogLine(const QString &line)
{
    // Two spaces must follow the level: "[10:00:00] WARN  disk full" gives "warn", while the same
    // line with one space gives an empty string.
    static const QRegularExpression levelled(QStringLiteral("^\\[[^\\]]*\\] (ERROR|WARN|INFO)  "));
    const QRegularExpressionMatch match = levelled.match(line);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

void CrashReporter::start(bool withHangWatchdog)
{
    if (m_started)
        return;
    m_started = true;
    installEarlyHandlers();
    connect(AppLog::instance(), &AppLog::lineAppended, this,
            [this](const QString &channel, const QString &line) {
                // A levelled line carries its own level, so an error is never throttled.
                QString level = levelOfLogLine(line);
                if (level.isEmpty())
                    level = channel.isEmpty() ? QStringLiteral("info") : channel;
                noteBreadcrumb(level, line);
            });
    if (m_settings)
        connect(m_settings, &AppSettings::preferenceChanged, this, &CrashReporter::refreshPreferences);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CrashReporter::stop);
    // Repeated because a preference may have changed between the constructor and the connection
    // above.
    refreshPreferences();
    // If reporting is switched off later, the thread keeps running, but m_enabled makes each check
    // return at once.
    if (withHangWatchdog && reportingEnabled())
        armHangWatchdog();
    QTimer::singleShot(2500, this, &CrashReporter::uploadPendingReports);
}

void CrashReporter::stop()
{
    // May run twice, on aboutToQuit and again from the destructor; the null checks in
    // disarmHangWatchdog make the second call do nothing.
    disarmHangWatchdog();
    m_started = false;
}

bool CrashReporter::reportingEnabled() const
{
    return !m_settings || m_settings->boolPref(QStringLiteral("crash_reporting_enabled"));
}

void CrashReporter::refreshPreferences()
{
    // Copies the settings into atomics for the worker. The threshold is clamped: 1000 becomes 5000
    // and 90000 becomes 60000.
    m_enabled = reportingEnabled();
    m_thresholdMs = m_settings
        ? std::clamp(m_settings->intPref(QStringLiteral("crash_hang_threshold_ms")), 5000, 60000)
        : kDefaultThresholdMs;
}

void CrashReporter::noteBreadcrumb(const QString &level, const QString &message)
{
    // These frequent events return before the throttle time is touched, so they neither fill the
    // list nor use up the slot of a useful line.
    for (const char *streaming : {"agent.heartbeat", "agent.token", "agent.thinking", "agent.context_usage"}) {
        if (message.contains(QLatin1String(streaming), Qt::CaseInsensitive))
            return;
    }
    static qint64 s_lastBreadcrumbMs = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Other levels need 200 ms since the last accepted entry: after one at 1000, a line at 1150 is
    // dropped and one at 1200 is kept. Errors and warnings always pass, but they move the time as
    // well, so an info line just after an error is dropped.
    if (level != QLatin1String("error") && level != QLatin1String("warn") && now - s_lastBreadcrumbMs <= 199)
        return;
    s_lastBreadcrumbMs = now;
    // With the level's 16 characters this makes at most 416, under the 420 bytes of a ring slot
    // for ASCII text.
    const QString msg = PrefRuntime::redactForDiagnostics(message).left(400);
    const QString lvl = level.left(16);
    if (!msg.isEmpty())
        CrashCapture::recordBreadcrumb(lvl.toUtf8(), msg.toUtf8());
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.append(QJsonObject{{QStringLiteral("level"), lvl},
                                     {QStringLiteral("message"), msg},
                                     {QStringLiteral("ts"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

QJsonArray CrashReporter::breadcrumbs() const
{
    QMutexLocker lock(&m_mutex);
    // The copy shares its data until the next append detaches the list, so the caller's array
    // never changes under it.
    return m_breadcrumbs;
}

void CrashReporter::armHangWatchdog()
{
    if (m_heartbeatTimer)
        return;
    // Call this on the GUI thread, whose id is taken here. The field is a plain one because it is
    // set before the worker starts.
    m_guiThreadId = reinterpret_cast<unsigned long long>(QThread::currentThreadId());
    m_heartbeatTimer = new QTimer(this);
    m_heartbeatTimer->setInterval(1000);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &CrashReporter::onMainThreadHeartbeat);
    m_heartbeatTimer->start();
    // Stamps at once. Arming at an uptime of 20000 with the stamp still 0 would otherwise look
    // like a 20-second hang.
    onMainThreadHeartbeat();

    m_watchdogThread = new QThread(this);
    m_watchdogThread->setObjectName(QStringLiteral("CrashWatchdog"));
    // Has no parent, because Qt refuses to move an object with a parent to another thread. As the
    // receiver of the timeout it makes the check run on the worker; with `this` as receiver it
    // would be queued to the very thread that may be stuck.
    auto *context = new QObject;
    m_watchdogContext = context;
    context->moveToThread(m_watchdogThread);
    m_watchdogTimer = new QTimer;
    m_watchdogTimer->setInterval(1000);
    m_watchdogTimer->moveToThread(m_watchdogThread);
    QTimer *timer = m_watchdogTimer;
    // A QTimer can only be started from its own thread, hence the start by way of the thread's
    // signal with the timer as receiver.
    connect(m_watchdogThread, &QThread::started, timer, [timer] { timer->start(); });
    connect(timer, &QTimer::timeout, context, [this] { checkHangFromWorker(); });
    // Freed on their own thread as it ends: deleting a timer from another thread cannot
    // stop it, and deferred deletes no longer run once its loop is gone.
    connect(
        m_watchdogThread, &QThread::finished, m_watchdogThread,
        [timer, context] {
            // The direct connection matters: the QThread object belongs to the GUI thread, so an
            // automatic one would queue this there while disarmHangWatchdog blocks in wait().
            delete timer;
            delete context;
        },
        Qt::DirectConnection);
    m_watchdogThread->start(QThread::InheritPriority);
}

void CrashReporter::disarmHangWatchdog()
{
    if (m_heartbeatTimer) {
        m_heartbeatTimer->stop();
        m_heartbeatTimer->deleteLater();
        m_heartbeatTimer = nullptr;
    }
    if (m_watchdogThread) {
        m_watchdogThread->quit();
        // It only runs the check; a hang file being written still finishes before it goes.
        if (!m_watchdogThread->wait(2000))
            m_watchdogThread->wait();
        // Only valid after wait() has returned, since destroying a QThread that still runs aborts
        // the program.
        delete m_watchdogThread;
        m_watchdogThread = nullptr;
    }
    // The thread's end freed them.
    m_watchdogTimer = nullptr;
    m_watchdogContext = nullptr;
}

void CrashReporter::onMainThreadHeartbeat()
{
    m_lastHeartbeat = qint32(m_uptime.elapsed());
    // A beat means the GUI thread answers again, so the next hang gets a report of its own.
    m_hangReported = 0;
}

void CrashReporter::checkHangFromWorker()
{
    if (!m_enabled.load())
        return;
    const qint64 uptime = m_uptime.elapsed();
    // With the last beat at 40000 and an uptime of 55200 the age is 15200, which passes a
    // threshold of 15000. A responsive GUI thread keeps it near 1000 or less.
    const qint32 age = qint32(uptime) - m_lastHeartbeat.load();
    const int threshold = m_thresholdMs.load();
    if (age < threshold)
        return;
    // Allows one file per hang: later ticks find 1 here until a heartbeat sets it back to 0.
    if (m_hangReported.exchange(1) == 1)
        return;
    QStringList lines;
    {
        // The lock covers only the copying, so noteBreadcrumb on the GUI thread never waits for
        // the disk write below.
        QMutexLocker lock(&m_mutex);
        for (const QJsonValue &entry : std::as_const(m_breadcrumbs)) {
            const QJsonObject crumb = entry.toObject();
            lines << QStringLiteral("%1 %2 %3").arg(crumb.value(QLatin1String("ts")).toString(),
                                                    crumb.value(QLatin1String("level")).toString(),
                                                    crumb.value(QLatin1String("message")).toString());
        }
    }
    CrashCapture::writeHangFile(age, threshold, m_guiThreadId, uptime, lines);
}

void CrashReporter::uploadPendingReports()
{
    if (!reportingEnabled())
        return;
    // From here on, each path that ends the attempt must set m_uploading back to 0, or no further
    // report is sent in this run.
    if (m_uploading.exchange(1) == 1)
        return;
    const QFileInfoList files = QDir(pendingDir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files,
                                                                QDir::Time);
    if (files.isEmpty()) {
        m_uploading = 0;
        return;
    }
    // The list is sorted newest first, so the latest report goes out before older ones.
    uploadOne(files.first().absoluteFilePath());
}

void CrashReporter::uploadOne(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_uploading = 0;
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!document.isObject()) {
        // Left in place, a file that holds no JSON object would be picked again as the newest and
        // hold up those behind it.
        QFile::remove(path);
        m_uploading = 0;
        QTimer::singleShot(500, this, &CrashReporter::uploadPendingReports);
        return;
    }
    const QJsonObject payload = enrichPayload(document.object());
    if (!m_api || !m_settings) {
        m_uploading = 0;
        return;
    }
    const QString base = m_settings->apiBaseUrl();
    // Checked before a request exists, so neither report nor token goes to an address that fails.
    // The report stays pending.
    if (!AppSettings::isTrustedApiUrl(base)) {
        m_uploading = 0;
        emit uploadFinished(false, tr("Untrusted API URL"));
        return;
    }
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/v1/crash-reports")));
    PrefRuntime::applyHttp(&request, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted and still emits finished, so finishUpload gets to release
    // m_uploading.
    request.setTransferTimeout(20000);
    const QString version = appVersion();
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vorlix/%1").arg(version));
    request.setRawHeader("X-Vorlix-App-Version", version.toUtf8());
    // The URL passed the trust test above, so the token may go to it.
    const QString token = m_settings->accessToken();
    if (m_session && !token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    auto *network = new QNetworkAccessManager(this);
    QNetworkReply *reply = network->post(request, QJsonDocument(payload).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [this, reply, network, path] {
        reply->deleteLater();
        network->deleteLater();
        // Without an HTTP answer the attribute is empty and gives 0, which finishUpload treats as
        // a failure that leaves the file pending.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        finishUpload(path, status, reply->error() == QNetworkReply::NoError, reply->errorString());
    });
}

void CrashReporter::finishUpload(const QString &path, int status, bool networkOk, const QString &error)
{
    m_uploading = 0;
    // 409 counts as delivered, although Qt reports it as an error and networkOk is false.
    if ((networkOk && status >= 200 && status <= 299) || status == 409) {
        QFile::remove(path);
        const QString kept = pendingDir() + QStringLiteral("/kept");
        if (QFileInfo(kept).isDir())
            pruneFolder(kept, {QStringLiteral("*.dmp")}, kMaxKeptDumps);
        AppLog::info(tr("Crash report uploaded"));
        emit uploadFinished(true, QString());
        // Each success schedules the next file, until the folder holds no more reports.
        QTimer::singleShot(750, this, &CrashReporter::uploadPendingReports);
        return;
    }
    AppLog::warn(tr("Crash report upload failed: HTTP %1").arg(status));
    if (status == 400 || status == 413 || status == 422) {
        // Refused for good: set aside, so older reports still go.
        moveToRejected(path);
        emit uploadFinished(false, error);
        QTimer::singleShot(500, this, &CrashReporter::uploadPendingReports);
        return;
    }
    // Anything else, such as no network or a 500, leaves the file where it is and schedules no
    // retry; the next call of uploadPendingReports picks it up.
    emit uploadFinished(false, error);
}

void CrashReporter::moveToRejected(const QString &path)
{
    const QString rejected = pendingDir() + QStringLiteral("/rejected");
    PrivateFolder::make(rejected);
    const QString target = rejected + QLatin1Char('/') + QFileInfo(path).fileName();
    // QFile::rename does not overwrite, so an earlier file of that name has to go first. If the
    // move still fails the report is deleted, or it would be sent and refused again and again.
    QFile::remove(target);
    if (!QFile::rename(path, target))
        QFile::remove(path);
    pruneFolder(rejected, {QStringLiteral("*.json")}, kMaxRejected);
}

QJsonObject CrashReporter::enrichPayload(const QJsonObject &payload) const
{
    QJsonObject out = payload;
    const struct
    {
        const char *key;
        QString value;
    } fills[] = {
        {"install_id", installId()},
        {"session_id", currentSessionId()},
        {"app_version", appVersion()},
        {"qt_version", QString::fromLatin1(qVersion())},
        {"os_name", QSysInfo::productType()},
        {"os_version", QSysInfo::productVersion()},
        {"arch", QSysInfo::currentCpuArchitecture()},
    };
    for (const auto &fill : fills) {
        // Only gaps are filled: a report may come from an earlier run, and the session id and
        // version it recorded must survive.
        if (emptyString(out, fill.key))
            out.insert(QLatin1String(fill.key), fill.value);
    }
    if (m_settings)
        out.insert(QStringLiteral("locale"), m_settings->language());
    const QJsonValue fingerprint = out.value(QLatin1String("fingerprint"));
    // A fingerprint such as "abc", under 8 characters, is replaced by one computed from the
    // report's kind, exception type and stack text; those that are missing count as empty.
    if (!fingerprint.isString() || fingerprint.toString().size() < 8) {
        const auto text = [&out](const char *key) {
            const QJsonValue value = out.value(QLatin1String(key));
            return value.isString() ? value.toString() : QString();
        };
        out.insert(QStringLiteral("fingerprint"),
                   CrashCapture::fingerprintFor(text("kind"), text("exception_type"), text("stack_text")));
    }
    // toObject() gives an empty object when meta is missing or of another type, so the payload
    // always carries an object here.
    QJsonObject meta = out.value(QLatin1String("meta")).toObject();
    meta.remove(QStringLiteral("minidump"));
    out.insert(QStringLiteral("meta"), meta);
    out.remove(QStringLiteral("created_at"));
    return out;
}
