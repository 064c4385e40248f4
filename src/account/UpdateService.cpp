/*
 * Asks a release server for newer versions, downloads the Debian package that fits amd64, verifies
 * its SHA-256 and hands it to a detached script that installs it once this process is gone. A
 * check runs from checkForUpdates through onReleasesFinished and parseLatestRelease, and may go
 * straight on to beginDownload. A package reaches the Ready state only after its digest matched
 * the one in the release notes; from there restartToUpdate or quitting starts the script. Checks
 * and downloads share m_activeReply, so a new request first drops the one before it.
 */
#include "account/UpdateService.h"

#include "account/NotificationHub.h"
#include "account/UpdateScripts.h"
#include "core/AppLog.h"
#include "core/PrivateFolder.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <climits>

namespace {

// The maker's code-hosting server that publishes the releases.
const char kBuiltInOrigin[] = "https://code.vorlix.dev";
// Twelve seconds, so the first automatic check does not run at the moment of starting.
constexpr int kFirstCheckMs = 12000;
// Four hours: 4 * 3600 * 1000 ms.
constexpr int kCheckIntervalMs = 14400000;
// 1 MiB; restorePendingInstaller passes over cached packages smaller than this.
constexpr qint64 kMinimumPackageBytes = 1048576;
// Files are hashed in blocks of 1 MiB, so a package is not held in memory whole.
constexpr qint64 kHashBlock = 1048576;

// One value for the whole process, shared by all instances; an empty URL means that no override is
// set.
QUrl &originOverride()
{
    static QUrl origin;
    return origin;
}

// The override wins over the environment variable, which wins over the built-in address. The
// override is read on each call, the variable just once, so changing it in a running process has
// no effect. Trailing slashes are stripped because callers append paths that begin with one.
QString origin()
{
    if (!originOverride().isEmpty())
        return originOverride().toString(QUrl::StripTrailingSlash);
    static const QString fromEnvironment = [] {
        const QString value = qEnvironmentVariable("VORLIX_RELEASES_ORIGIN").trimmed();
        if (value.isEmpty())
            return QString();
        if (!UpdateService::acceptableOrigin(QUrl(value))) {
            AppLog::warn(QStringLiteral("VORLIX_RELEASES_ORIGIN ignored: only https or loopback http"));
            return QString();
        }
        return QUrl(value).toString(QUrl::StripTrailingSlash);
    }();
    return fromEnvironment.isEmpty() ? QString::fromLatin1(kBuiltInOrigin) : fromEnvironment;
}

// Expects `path` without a leading slash; one there would be doubled.
QString joinUrl(const QString &base, const QString &path)
{
    return base.endsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}

QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(VORLIX_VERSION) : version;
}

// A missing key and a value of another type both give an empty string, so callers need to test
// just for empty.
QString textOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Zero stands for missing, not a number or not whole; callers read it as unknown.
qint64 integerOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toInteger() : 0;
}

// The asset's file name as it will be stored: a plain name of safe characters that does not
// start with a dot; empty otherwise (a name holding a folder is no package file's name), so
// the asset counts as missing.
QString packageFileName(const QString &assetName)
{
    // The first character must be a letter or digit and the rest holds no slash or space, so
    // "../x.deb" and "-x.deb" both give an empty name.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+~-]*$"));
    return safe.match(assetName).hasMatch() ? assetName : QString();
}

// Debian's order of the characters of a version part that is not digits: "~" before the
// end of the part, the end before letters, letters before everything else.
int versionCharOrder(QChar c)
{
    // The end of the text and a digit share rank 0, because both end a run of non-digits. "~"
    // ranks below that, which puts "1.0~rc1" before "1.0".
    if (c.isNull() || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
        return 0;
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
        return c.unicode();
    if (c == QLatin1Char('~'))
        return -1;
    // The offset lifts other characters above the letters: "+" becomes 43 + 256 = 299, while "z"
    // stays at 122.
    return c.unicode() + 256;
}

bool isAsciiDigit(QStringView text, qsizetype i)
{
    return i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
}

// Upstream versions and revisions compared as dpkg does: runs of non-digits by the order
// above, then runs of digits as numbers of any length.
int compareVersionPart(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // Reading past the end gives a null character, which versionCharOrder ranks 0, so a shorter
    // text needs no case of its own.
    const auto at = [](QStringView text, qsizetype k) { return k < text.size() ? text.at(k) : QChar(); };
    while (i < a.size() || j < b.size()) {
        // Runs while either side still has a non-digit. A side whose run has ended counts as 0
        // against the other's rank, which decides the result before an index moves past a digit.
        while ((i < a.size() && !isAsciiDigit(a, i)) || (j < b.size() && !isAsciiDigit(b, j))) {
            const int x = versionCharOrder(at(a, i));
            const int y = versionCharOrder(at(b, j));
            if (x != y)
                return x < y ? -1 : 1;
            ++i;
            ++j;
        }
        // Leading zeros are dropped so that the length of a run tells its size: "1.09" and "1.9"
        // compare equal.
        while (i < a.size() && a.at(i) == QLatin1Char('0'))
            ++i;
        while (j < b.size() && b.at(j) == QLatin1Char('0'))
            ++j;
        // The first differing digit counts only if both runs turn out equally long. For "1.10"
        // against "1.9" it is -1 (1 < 9), but the left side still has a digit left, so the result
        // is 1.
        int firstDifference = 0;
        while (isAsciiDigit(a, i) && isAsciiDigit(b, j)) {
            if (firstDifference == 0 && a.at(i) != b.at(j))
                firstDifference = a.at(i) < b.at(j) ? -1 : 1;
            ++i;
            ++j;
        }
        if (isAsciiDigit(a, i))
            return 1;
        if (isAsciiDigit(b, j))
            return -1;
        if (firstDifference != 0)
            return firstDifference;
    }
    return 0;
}

// The parts of "epoch:upstream-revision", kept as text so that numbers of any length fit:
// "1:2.0-3" gives "1", "2.0" and "3".
struct DebianVersion
{
    QString epoch; // digits without leading zeros; empty for 0
    QString upstream;
    QString revision;
};

// The first colon ends the epoch and the last dash starts the revision, so the upstream part may
// hold dashes itself: "2:1.0-rc1-3" gives "2", "1.0-rc1" and "3". Without a dash the revision
// stays empty, which compares equal to "0".
DebianVersion splitVersion(const QString &text)
{
    DebianVersion v;
    QString rest = text;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        v.epoch = rest.left(colon);
        // compareVersions compares epochs by length first, which works only without leading zeros.
        // "0:" becomes empty and so equals a version with no epoch.
        while (v.epoch.startsWith(QLatin1Char('0')))
            v.epoch.remove(0, 1);
        rest = rest.mid(colon + 1);
    }
    const qsizetype dash = rest.lastIndexOf(QLatin1Char('-'));
    if (dash >= 0) {
        v.revision = rest.mid(dash + 1);
        rest.truncate(dash);
    }
    v.upstream = rest;
    return v;
}

// The single-word Debian architectures other than amd64, and the common upstream names of
// other machines.
const QStringList &foreignArchitectures()
{
    // Entries must be lower case and free of the separators "-_.+~": they are compared with whole
    // words of a lowercased, split name, so another spelling would not match.
    static const QStringList names = {
        QStringLiteral("aarch64"), QStringLiteral("alpha"), QStringLiteral("arc"), QStringLiteral("arm"),
        QStringLiteral("arm64"), QStringLiteral("arm64ilp32"), QStringLiteral("armeb"),
        QStringLiteral("armel"), QStringLiteral("armhf"), QStringLiteral("avr32"), QStringLiteral("hppa"),
        QStringLiteral("i386"), QStringLiteral("ia64"), QStringLiteral("loong64"), QStringLiteral("m32r"),
        QStringLiteral("m68k"), QStringLiteral("mips"), QStringLiteral("mips64"),
        QStringLiteral("mips64el"), QStringLiteral("mips64r6"), QStringLiteral("mips64r6el"),
        QStringLiteral("mipsel"), QStringLiteral("mipsn32"), QStringLiteral("mipsn32el"),
        QStringLiteral("mipsn32r6"), QStringLiteral("mipsn32r6el"), QStringLiteral("mipsr6"),
        QStringLiteral("mipsr6el"), QStringLiteral("nios2"), QStringLiteral("or1k"),
        QStringLiteral("powerpc"), QStringLiteral("powerpcel"), QStringLiteral("powerpcspe"),
        QStringLiteral("ppc64"), QStringLiteral("ppc64el"), QStringLiteral("riscv64"),
        QStringLiteral("s390"), QStringLiteral("s390x"), QStringLiteral("sh3"), QStringLiteral("sh3eb"),
        QStringLiteral("sh4"), QStringLiteral("sh4eb"), QStringLiteral("sparc"),
        QStringLiteral("sparc64"), QStringLiteral("tilegx"), QStringLiteral("x32"),
        // Upstream spellings of the same machines.
        QStringLiteral("i486"), QStringLiteral("i586"), QStringLiteral("i686"), QStringLiteral("x86"),
        QStringLiteral("ia32"), QStringLiteral("armv5"), QStringLiteral("armv6"), QStringLiteral("armv7"),
        QStringLiteral("armv7l"), QStringLiteral("armv7hl"), QStringLiteral("armhfp"),
        QStringLiteral("armv8"), QStringLiteral("ppc64le"), QStringLiteral("ppc"),
        QStringLiteral("riscv"), QStringLiteral("loongarch64"),
    };
    return names;
}

// amd64 as Debian and upstream releases spell it ("x86_64" is made one word first).
const QStringList &amd64Names()
{
    static const QStringList names = {QStringLiteral("amd64"), QStringLiteral("x64")};
    return names;
}

// Words of packages that are not the program for this machine, wherever they stand: debug
// builds and symbols, sources, and builds for another word size, system or C library.
const QStringList &notTheProgram()
{
    // Matched as whole words, so "win" does not refuse a name that holds "window".
    // installerAssetScore tests these before it looks at the architecture.
    static const QStringList words = {
        QStringLiteral("dbgsym"),  QStringLiteral("dbg"),    QStringLiteral("debuginfo"),
        QStringLiteral("debugsource"), QStringLiteral("debug"), QStringLiteral("symbols"),
        QStringLiteral("src"), QStringLiteral("source"), QStringLiteral("sources"),
        QStringLiteral("32bit"), QStringLiteral("noarch"), QStringLiteral("universal"),
        QStringLiteral("musl"), QStringLiteral("musleabi"), QStringLiteral("musleabihf"),
        QStringLiteral("alpine"), QStringLiteral("android"), QStringLiteral("win"),
        QStringLiteral("win32"), QStringLiteral("win64"), QStringLiteral("windows"),
        QStringLiteral("mingw"), QStringLiteral("msvc"), QStringLiteral("mac"),
        QStringLiteral("macos"), QStringLiteral("osx"), QStringLiteral("darwin"),
        QStringLiteral("freebsd"), QStringLiteral("netbsd"), QStringLiteral("openbsd"),
    };
    return words;
}

} // namespace

// Both pointers may be null: without settings the mode is "default" and only stable releases
// count, without notifications no messages are shown. The timer is only set up here;
// startAutomaticChecks starts it.
UpdateService::UpdateService(AppSettings *settings, NotificationHub *notifications,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_notifications(notifications)
    , m_network(new QNetworkAccessManager(this))
    , m_checkTimer(new QTimer(this))
{
    m_checkTimer->setInterval(kCheckIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, [this] { checkForUpdates(false); });
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateService::onAboutToQuit);
}

UpdateService::State UpdateService::state() const
{
    return m_currentState;
}

bool UpdateService::canCheck() const
{
    const State s = state();
    return s != Checking && s != Downloading;
}

// The file is looked up on each call, because it can disappear after the state became Ready.
bool UpdateService::canRestartToUpdate() const
{
    return m_currentState == Ready && !m_installerPath.isEmpty() && QFileInfo::exists(m_installerPath);
}

QString UpdateService::menuLabel() const
{
    switch (state()) {
    case Checking: return tr("Checking for Updates...");
    case Available: return tr("Download Update (%1)").arg(availableVersion());
    case Downloading: return tr("Downloading Update...");
    case Ready: return tr("Restart to Update");
    // Listed without a default case, so that a compiler can warn when a new state has no label.
    case Idle:
    case UpToDate:
    case Error: break;
    }
    return tr("Check for Updates...");
}

QString UpdateService::availableVersion() const
{
    return m_release.version;
}

// Removes a single "v" or "V" and trims again afterwards, so " v 1.2 " gives "1.2".
QString UpdateService::stripVersionPrefix(const QString &version)
{
    QString text = version.trimmed();
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V')))
        text.remove(0, 1);
    return text.trimmed();
}

// Keeps the leading ASCII digits of each dotted piece: "v1.2rc1.x" gives "1" and "2". An empty
// part in the middle stays so that later parts keep their position: "1.x.3" gives "1", "" and "3".
QStringList UpdateService::normalizeVersionParts(const QString &version)
{
    QStringList parts;
    for (const QString &piece : stripVersionPrefix(version).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        qsizetype digits = 0;
        while (digits < piece.size() && piece.at(digits).isDigit() && piece.at(digits).unicode() < 128)
            ++digits;
        parts << piece.left(digits);
    }
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// Negative, zero or positive, decided by the epoch, then the upstream part, then the revision.
// "1:1.0" is therefore larger than "2.0".
int UpdateService::compareVersions(const QString &a, const QString &b)
{
    const DebianVersion x = splitVersion(stripVersionPrefix(a));
    const DebianVersion y = splitVersion(stripVersionPrefix(b));
    // Epochs are numbers of any length: the longer one (without leading zeros) is larger.
    if (x.epoch.size() != y.epoch.size())
        return x.epoch.size() < y.epoch.size() ? -1 : 1;
    // With equal lengths and no leading zeros, the order of the text is the order of the numbers.
    if (const int epoch = x.epoch.compare(y.epoch))
        return epoch < 0 ? -1 : 1;
    if (const int upstream = compareVersionPart(x.upstream, y.upstream))
        return upstream;
    return compareVersionPart(x.revision, y.revision);
}

// Equal versions are not newer, so "v1.2" is no update for "1.2".
bool UpdateService::isVersionNewer(const QString &candidate, const QString &current)
{
    return compareVersions(candidate, current) > 0;
}

// Rates how well a file name fits this machine; -1 refuses it. A name that states amd64 gets 60,
// one that states no architecture 10, and the prefix "vorlix_" adds 10. So
// "vorlix_1.2.0_amd64.deb" gives 70, "vorlix-1.2.0.deb" gives 10 and "vorlix_1.2.0_arm64.deb"
// gives -1.
int UpdateService::installerAssetScore(const QString &name)
{
    // A name holding a folder is never scored on the whole of it.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return -1;
    const QString lower = name.toLower();
    if (!lower.endsWith(QLatin1String(".deb")) || lower.startsWith(QLatin1Char('.')))
        return -1;
    // "x86_64" and "x86-64" are one word, the one upstream spelling of amd64 that holds a
    // separator.
    QString stem = lower.chopped(4);
    // Must come before the split and the count of underscores. Left alone, "x86_64" would fall
    // apart into "x86", a foreign name, and "64"; replaced, "vorlix_1.2_x86_64" has amd64 as its
    // last field.
    stem.replace(QLatin1String("x86_64"), QLatin1String("amd64"));
    stem.replace(QLatin1String("x86-64"), QLatin1String("amd64"));
    // Joined for the same reason: the list of refused words holds "32bit" as one word.
    stem.replace(QLatin1String("32-bit"), QLatin1String("32bit"));
    stem.replace(QLatin1String("32_bit"), QLatin1String("32bit"));
    static const QRegularExpression separators(QStringLiteral("[-_.+~]"));
    const QStringList words = stem.split(separators, Qt::SkipEmptyParts);
    // Debug builds, sources and builds for another system never win.
    for (const QString &word : words) {
        if (notTheProgram().contains(word))
            return -1;
    }
    bool amd64 = false;
    // Debian's "name_version_architecture": the last field decides, and only amd64 (in any
    // of its spellings) and "all" fit.
    if (stem.count(QLatin1Char('_')) >= 2) {
        // Counted from the end, so additional underscores earlier in the name do not shift the
        // architecture.
        const QString architecture = stem.section(QLatin1Char('_'), -1);
        amd64 = amd64Names().contains(architecture);
        if (!amd64 && architecture != QLatin1String("all"))
            return -1;
        // The package's own name must not name another machine either; the version may
        // hold any word.
        for (const QString &word : stem.section(QLatin1Char('_'), 0, 0).split(separators, Qt::SkipEmptyParts)) {
            if (foreignArchitectures().contains(word))
                return -1;
        }
    } else {
        // Any other name must not hold another architecture's name as a word.
        for (const QString &word : words) {
            // Without Debian's fields it is unknown which word is the version, so a foreign name
            // in any position refuses the file.
            if (foreignArchitectures().contains(word))
                return -1;
            amd64 = amd64 || amd64Names().contains(word);
        }
    }
    // A search inside words and across the whole stem, unlike the checks above. These five names
    // refuse a file even in the version field: "vorlix_1.0arm64x_amd64.deb" gives -1.
    for (const char *other : {"arm64", "aarch64", "armhf", "i386", "i686"}) {
        if (stem.contains(QLatin1String(other)))
            return -1;
    }
    const bool ours = lower.startsWith(QLatin1String("vorlix_"));
    // The second test also finds amd64 inside a longer word, as in "vorlix-linuxamd64.deb", which
    // gives 60.
    if (amd64 || stem.contains(QLatin1String("amd64")))
        return ours ? 70 : 60;
    return ours ? 20 : 10;
}

// Gives the name back unchanged if its score is not negative, otherwise an empty string.
QString UpdateService::pickInstallerAssetName(const QString &name)
{
    return installerAssetScore(name) >= 0 ? name : QString();
}

// Follows the pattern restorePendingInstaller searches for, so a package stored under this name
// can be found at the next start.
QString UpdateService::defaultInstallerFileName(const QString &version)
{
    return QStringLiteral("vorlix_%1_amd64.deb").arg(version);
}

QString UpdateService::extractReleaseSha256(const QString &notes)
{
    // The digest needs a line of its own in the notes, with "linux-sha256" in any letter case, ":"
    // or "=", and exactly 64 hex digits. The first such line wins; without one the result is
    // empty.
    static const QRegularExpression line(
        QStringLiteral("^\\s*linux-sha256\\s*[:=]\\s*([a-fA-F0-9]{64})\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(notes);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString UpdateService::releasesApiBaseUrl()
{
    return origin() + QStringLiteral("/api/v1/repos/vorlix/vorlix-setup");
}

QString UpdateService::releasesHtmlUrl()
{
    return origin() + QStringLiteral("/vorlix/vorlix-setup/releases");
}

QString UpdateService::missingInstallerError()
{
    return tr("No published Linux .deb found on the release feed. Publish an amd64 .deb to %1")
        .arg(releasesHtmlUrl());
}

// An empty result means the file could not be opened or read. Callers must not take two empty
// digests for a match, so they test the expected one for empty first.
QString UpdateService::fileSha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(kHashBlock);
        // Without this exit a failing read could leave the file short of its end, and the loop
        // would not finish.
        if (block.isEmpty() && file.error() != QFileDevice::NoError)
            return QString();
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// An empty URL removes the override. One that acceptableOrigin refuses is ignored without a
// message, and the previous override stays.
void UpdateService::setReleasesOrigin(const QUrl &origin)
{
    if (origin.isEmpty() || acceptableOrigin(origin))
        originOverride() = origin;
}

// Accepts https to any host, and plain http only to this machine. Used for the release server as
// well as for package addresses.
bool UpdateService::acceptableOrigin(const QUrl &origin)
{
    if (!origin.isValid() || origin.host().isEmpty())
        return false;
    if (origin.scheme() == QLatin1String("https"))
        return true;
    if (origin.scheme() != QLatin1String("http"))
        return false;
    const QHostAddress address(origin.host());
    return origin.host() == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

QString UpdateService::updateMode() const
{
    return m_settings ? m_settings->stringPref(QStringLiteral("update_mode")) : QStringLiteral("default");
}

bool UpdateService::updateChecksEnabled() const
{
    return updateMode() != QLatin1String("none");
}

// Modes other than "manual" and "none" download on their own, including a value this code does not
// know.
bool UpdateService::shouldAutoDownload() const
{
    const QString mode = updateMode();
    return mode != QLatin1String("manual") && mode != QLatin1String("none");
}

// The first value found is stored and returned from then on, so the id stays the same even if the
// system's id changes. It is the first 32 hex digits of a hash, so the system's own id is neither
// stored nor sent; without one, a random UUID takes its place.
QString UpdateService::machineId() const
{
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Vorlix"), QStringLiteral("Vorlix"));
    QString id = store.value(QStringLiteral("update/machineId")).toString();
    if (!id.isEmpty())
        return id;
    const QByteArray unique = QSysInfo::machineUniqueId();
    id = unique.isEmpty()
        ? QUuid::createUuid().toString(QUuid::WithoutBraces)
        : QString::fromLatin1(QCryptographicHash::hash(unique, QCryptographicHash::Sha256).toHex().left(32));
    store.setValue(QStringLiteral("update/machineId"), id);
    return id;
}

// The member changes before the signal, so a slot that calls state() sees the new value. Setting
// the same state again emits nothing.
void UpdateService::setState(State state)
{
    if (state == m_currentState)
        return;
    m_currentState = state;
    emit stateChanged(state);
}

// Common end of failed checks and downloads: checkFinished(false) is emitted for both. `notify`
// governs just the notification; the log line and the Error state come in either case.
void UpdateService::fail(const QString &message, bool notify)
{
    m_lastErrorText = message;
    AppLog::warn(message);
    setState(Error);
    emit checkFinished(false, message);
    if (notify && m_notifications)
        m_notifications->notifyWarning(tr("Update"), message);
}

void UpdateService::dropActiveReply()
{
    if (!m_activeReply)
        return;
    // Disconnected before the abort because abort() makes the reply emit finished, which would run
    // the handlers for a request that has been given up.
    m_activeReply->disconnect(this);
    m_activeReply->abort();
    m_activeReply->deleteLater();
    m_activeReply = nullptr;
}

// The cached package is looked up first, so beginDownload can reuse it after the first check. If
// the mode is "none" at this point, neither the delayed check nor the timer is started.
void UpdateService::startAutomaticChecks()
{
    restorePendingInstaller();
    if (!updateChecksEnabled())
        return;
    QTimer::singleShot(kFirstCheckMs, Qt::CoarseTimer, this, [this] {
        // Asked again because the mode may have changed during the delay.
        if (updateChecksEnabled())
            checkForUpdates(false);
    });
    m_checkTimer->start();
}

void UpdateService::checkForUpdates(bool userInitiated)
{
    if (m_currentState == Checking || m_currentState == Downloading)
        return;
    // An automatic check leaves a package that is ready to install alone. A check by the user goes
    // ahead and replaces the Ready state with Checking.
    if (!userInitiated && ((m_currentState == Ready && canRestartToUpdate()) || !updateChecksEnabled()))
        return;
    // Kept for onReleasesFinished, which shows notifications about the result only when the user
    // asked.
    m_userInitiatedCheck = userInitiated;
    m_lastErrorText.clear();
    setState(Checking);
    QNetworkRequest request(QUrl(joinUrl(releasesApiBaseUrl(), QStringLiteral("releases?limit=10"))));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vorlix/%1").arg(appVersion()));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Vorlix-Machine-Id", machineId().toUtf8());
    // Follows redirects, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    dropActiveReply();
    m_activeReply = m_network->get(request);
    connect(m_activeReply, &QNetworkReply::finished, this, &UpdateService::onReleasesFinished);
}

void UpdateService::onReleasesFinished()
{
    // The member is cleared before anything is emitted, so a slot that starts a new request does
    // not find this finished one there. A null reply means nothing is left to handle.
    QNetworkReply *reply = std::exchange(m_activeReply, nullptr);
    if (!reply)
        return;
    // Deletion is deferred because the reply is still emitting; its data stays readable until
    // control returns to the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(tr("Update check failed: %1").arg(reply->errorString()), m_userInitiatedCheck);
        return;
    }
    ReleaseInfo found;
    QString error;
    if (!parseLatestRelease(reply->readAll(), &found, &error)) {
        fail(error.isEmpty() ? tr("Could not parse release feed.") : error, m_userInitiatedCheck);
        return;
    }
    const QString current = stripVersionPrefix(appVersion());
    if (isVersionNewer(found.version, current)) {
        m_release = found;
        // Available is announced before a download starts, so listeners see this state even if
        // beginDownload changes it right away.
        setState(Available);
        AppLog::info(QStringLiteral("Update available: %1 -> %2 (%3)").arg(current, found.version, found.assetName));
        emit checkFinished(true, tr("Update %1 is available.").arg(found.version));
        if (shouldAutoDownload())
            beginDownload(found);
        else if (m_userInitiatedCheck && m_notifications)
            m_notifications->notifySystem(tr("Update available"),
                                          tr("Vorlix %1 is ready to download.").arg(found.version));
        return;
    }
    // Also reached when the feed offers an older version than the running one. The false in
    // checkFinished below means "no update" here, whereas fail() uses it for an error; the state
    // tells them apart.
    setState(UpToDate);
    const QString message = tr("Vorlix is up to date (%1).").arg(current);
    AppLog::info(message);
    emit checkFinished(false, message);
    if (m_userInitiatedCheck && m_notifications)
        m_notifications->notifySystem(tr("Vorlix"), message);
}

// Takes the first release in the feed's order that has a version, a fitting package and an
// acceptable address. Versions are not compared with each other, so the server's order decides
// which one is the latest. When it returns false, `out` is unchanged.
bool UpdateService::parseLatestRelease(const QByteArray &body, ReleaseInfo *out, QString *error) const
{
    if (!out)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QJsonArray releases;
    if (document.isArray()) {
        releases = document.array();
    } else if (document.isObject()) {
        // A single object is treated as a list with one release.
        releases.append(document.object());
    } else {
        if (error)
            *error = tr("Release feed returned unexpected JSON.");
        return false;
    }
    const bool stableOnly = !m_settings
        || m_settings->stringPref(QStringLiteral("update_release_track")) == QLatin1String("stable");
    for (const QJsonValue &entry : std::as_const(releases)) {
        const QJsonObject release = entry.toObject();
        if (release.value(QLatin1String("draft")).toBool(false))
            continue;
        if (stableOnly && release.value(QLatin1String("prerelease")).toBool(false))
            continue;
        const QString tag = textOf(release, "tag_name");
        const QString version = stripVersionPrefix(tag.isEmpty() ? textOf(release, "name") : tag);
        if (version.isEmpty())
            continue;
        QJsonObject best;
        int bestScore = -1;
        for (const QJsonValue &assetValue : release.value(QLatin1String("assets")).toArray()) {
            const QJsonObject asset = assetValue.toObject();
            const QString name = textOf(asset, "name");
            // A name that cannot be a plain file name in the cache counts as no package.
            const int score = packageFileName(name).isEmpty() ? -1 : installerAssetScore(name);
            // The strict comparison keeps the first of several assets with the same score.
            if (score > bestScore) {
                best = asset;
                bestScore = score;
            }
        }
        if (bestScore < 0)
            continue;
        // Three sources in order: the address the feed gives, then one built from the asset's
        // uuid, then one built from the two ids. Ids 7 and 42 give "releases/7/assets/42" below
        // the API address.
        QString url = textOf(best, "browser_download_url");
        if (url.isEmpty() && !textOf(best, "uuid").isEmpty())
            url = origin() + QStringLiteral("/attachments/") + textOf(best, "uuid");
        const qint64 assetId = integerOf(best, "id");
        const qint64 releaseId = integerOf(release, "id");
        if (url.isEmpty() && assetId > 0 && releaseId > 0)
            url = joinUrl(releasesApiBaseUrl(), QStringLiteral("releases/%1/assets/%2").arg(releaseId).arg(assetId));
        // A package comes over https (or plain http from this machine), never from a file or
        // another scheme the feed names.
        if (url.isEmpty() || !acceptableOrigin(QUrl(url)))
            continue;
        out->version = version;
        out->tagName = tag;
        out->downloadUrl = url;
        out->assetName = textOf(best, "name");
        // Zero if the feed gives no size; cachedInstallerUsable then skips the size comparison.
        out->size = integerOf(best, "size");
        out->htmlUrl = textOf(release, "html_url").isEmpty() ? releasesHtmlUrl() : textOf(release, "html_url");
        // May be empty. The release is still offered then, but onDownloadFinished refuses a
        // package without a published digest.
        out->sha256 = extractReleaseSha256(textOf(release, "body"));
        return true;
    }
    if (error)
        *error = missingInstallerError();
    return false;
}

QString UpdateService::updatesCacheDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("updates"));
}

// The cheap tests come first, since the digest means reading the whole file. Without a published
// digest no cached file is usable, whatever its size.
bool UpdateService::cachedInstallerUsable(const QString &path, const ReleaseInfo &info) const
{
    const QFileInfo file(path);
    if (!file.isFile() || file.size() <= 0)
        return false;
    if (info.size > 0 && file.size() != info.size)
        return false;
    return !info.sha256.isEmpty() && info.sha256.toLower() == fileSha256Hex(path);
}

// Starts the download of the release that the last successful check stored. Before such a check
// the address is empty and the call fails with a message; during a download a second call does
// nothing.
void UpdateService::downloadUpdate()
{
    if (m_release.downloadUrl.isEmpty()) {
        fail(tr("No download URL for the update."), m_userInitiatedCheck);
        return;
    }
    if (!acceptableOrigin(QUrl(m_release.downloadUrl))) {
        fail(tr("The update's download address is neither https nor on this machine."), m_userInitiatedCheck);
        return;
    }
    if (m_currentState != Downloading)
        beginDownload(m_release);
}

void UpdateService::beginDownload(const ReleaseInfo &info)
{
    if (!acceptableOrigin(QUrl(info.downloadUrl))) {
        fail(tr("The update's download address is neither https nor on this machine."), true);
        return;
    }
    m_release = info;
    setState(Downloading);
    const QString folder = updatesCacheDir();
    PrivateFolder::make(folder);
    // The feed's name is used only if it is a plain file name; otherwise the name is built from
    // the version.
    QString name = packageFileName(info.assetName);
    if (name.isEmpty())
        name = defaultInstallerFileName(info.version);
    const QString finalPath = QDir(folder).filePath(name);
    // Data arrives under this second name and gets the final one only after its digest matched.
    // The search at start does not pick up a ".tmp" left by an interrupted download.
    const QString tmpPath = finalPath + QStringLiteral(".tmp");
    // A package found at start counts only now that the feed's digest vouches for it.
    QString reusable;
    if (cachedInstallerUsable(finalPath, info))
        reusable = finalPath;
    else if (!m_candidatePath.isEmpty() && m_candidate.version == info.version
             && cachedInstallerUsable(m_candidatePath, info))
        reusable = m_candidatePath;
    if (!reusable.isEmpty()) {
        // Set before the state, so a slot reacting to Ready already finds canRestartToUpdate()
        // true.
        m_installerPath = reusable;
        setState(Ready);
        emit updateReady(info.version);
        return;
    }
    // At this point a file with the final name has failed the check above, so it is removed rather
    // than kept beside the new download.
    QFile::remove(finalPath);
    QFile::remove(tmpPath);
    QNetworkRequest request((QUrl(info.downloadUrl)));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vorlix/%1").arg(appVersion()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    dropActiveReply();
    // Opened before the request is sent, so a folder that cannot be written leaves no transfer
    // running; the unique_ptr frees the file on that path.
    auto file = std::make_unique<QFile>(tmpPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Could not create update cache file."), true);
        return;
    }
    m_activeReply = m_network->get(request);
    QNetworkReply *reply = m_activeReply;
    // The paths and the digest travel with the reply, so onDownloadFinished checks the file
    // against the values this download started with.
    reply->setProperty("tmpPath", tmpPath);
    reply->setProperty("finalPath", finalPath);
    reply->setProperty("sha256", info.sha256);
    QFile *out = file.release();
    // The reply now owns the file, so deleting the reply, also after dropActiveReply, closes and
    // frees it.
    out->setParent(reply);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateService::onDownloadProgress);
    // Written as it arrives, so the package does not pile up in memory.
    connect(reply, &QNetworkReply::readyRead, this, [reply, out] { out->write(reply->readAll()); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, out] {
        // The rest of the data is written and the file closed before onDownloadFinished reads it
        // back; otherwise the digest could miss buffered bytes.
        out->write(reply->readAll());
        out->flush();
        out->close();
        onDownloadFinished();
    });
}

void UpdateService::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit downloadProgress(bytesReceived, bytesTotal);
}

void UpdateService::onDownloadFinished()
{
    QNetworkReply *reply = std::exchange(m_activeReply, nullptr);
    if (!reply)
        return;
    reply->deleteLater();
    const QString tmpPath = reply->property("tmpPath").toString();
    const QString finalPath = reply->property("finalPath").toString();
    const QString expected = reply->property("sha256").toString().trimmed().toLower();
    if (reply->error() != QNetworkReply::NoError) {
        QFile::remove(tmpPath);
        fail(tr("Download failed: %1").arg(reply->errorString()), true);
        return;
    }
    if (!QFileInfo::exists(tmpPath)) {
        fail(tr("Downloaded update file is missing."), true);
        return;
    }
    const QString actual = fileSha256Hex(tmpPath);
    // A release without a digest ends here: a package that cannot be verified is deleted, not
    // installed.
    if (expected.isEmpty() || actual.isEmpty()) {
        QFile::remove(tmpPath);
        fail(tr("Could not verify the downloaded update."), true);
        return;
    }
    if (actual != expected) {
        QFile::remove(tmpPath);
        fail(tr("Update file checksum mismatch."), true);
        return;
    }
    // QFile::rename does not replace an existing file, so the old one has to go first.
    QFile::remove(finalPath);
    if (!QFile::rename(tmpPath, finalPath)) {
        // Copying is the second way if the rename fails. The temporary file is removed whether or
        // not the copy worked.
        const bool copied = QFile::copy(tmpPath, finalPath);
        QFile::remove(tmpPath);
        if (!copied) {
            fail(tr("Could not store the downloaded update."), true);
            return;
        }
    }
    m_installerPath = finalPath;
    setState(Ready);
    emit updateReady(m_release.version);
    const QString message = tr("Vorlix %1 downloaded. Restart to update.").arg(m_release.version);
    AppLog::info(message);
    if (m_notifications)
        m_notifications->notifySystem(tr("Restart to Update"), message);
}

// Looks for the highest version above the running one among cached packages. It does not change
// the state, because no digest is known yet.
void UpdateService::restorePendingInstaller()
{
    const QString folder = updatesCacheDir();
    if (!QFileInfo(folder).isDir())
        return;
    static const QRegularExpression named(QStringLiteral("^vorlix_([0-9][A-Za-z0-9.+~-]*)_amd64\\.deb$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString current = stripVersionPrefix(appVersion());
    QString bestVersion;
    QFileInfo best;
    // Name filters ignore letter case.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("vorlix_*_amd64.deb")},
                                                          QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (file.size() < kMinimumPackageBytes)
            continue;
        // Stricter than the name filter: the version must begin with a digit, so
        // "vorlix_beta_amd64.deb" passes the filter but not this test.
        const QRegularExpressionMatch match = named.match(file.fileName());
        if (!match.hasMatch())
            continue;
        const QString version = match.captured(1);
        // The running version itself is not newer, so a package left over from the last update is
        // passed over.
        if (!isVersionNewer(version, current) || (!bestVersion.isEmpty() && !isVersionNewer(version, bestVersion)))
            continue;
        bestVersion = version;
        best = file;
    }
    if (bestVersion.isEmpty())
        return;
    // Only a candidate: it becomes ready once a check's published digest matches it.
    m_candidate = ReleaseInfo();
    m_candidate.version = bestVersion;
    m_candidate.assetName = best.fileName();
    // beginDownload uses this path if the feed offers the same version and the file matches its
    // digest.
    m_candidatePath = best.absoluteFilePath();
    AppLog::info(QStringLiteral("Found cached installer %1; it is used once the release feed vouches for it")
                     .arg(m_candidatePath));
}

void UpdateService::restartToUpdate()
{
    if (!canRestartToUpdate())
        return;
    // The helper is started before quitting. The quit then calls onAboutToQuit, where
    // m_applyHelperLaunched prevents a second start.
    if (applyPendingUpdateOnQuit())
        QCoreApplication::quit();
    else
        fail(tr("Could not start the updater."), true);
}

// Shared by restartToUpdate and onAboutToQuit. True means the helper is running and waits for this
// process to end. False covers both nothing to install and a failure; just the failures leave an
// error in the log.
bool UpdateService::applyPendingUpdateOnQuit()
{
    if (m_applyHelperLaunched || !canRestartToUpdate())
        return false;
    // The package lies in a folder the user can write: it is checked again right now.
    if (m_release.sha256.isEmpty() || fileSha256Hex(m_installerPath) != m_release.sha256.toLower()) {
        AppLog::error(QStringLiteral("Update package changed since it was verified: %1").arg(m_installerPath));
        return false;
    }
    if (!launchApplyHelper()) {
        AppLog::error(QStringLiteral("Failed to launch updater helper: %1").arg(m_installerPath));
        return false;
    }
    // Set only after the helper has started, so a failed start does not leave the flag behind.
    m_applyHelperLaunched = true;
    AppLog::info(QStringLiteral("Applying update %1 after this process exits via %2")
                     .arg(m_release.version, m_installerPath));
    return true;
}

bool UpdateService::launchApplyHelper()
{
    const QString folder = updatesCacheDir();
    PrivateFolder::make(folder);
    const QString log = QDir(folder).filePath(QStringLiteral("apply-update.log"));
    // Each run begins with an empty log, since the script appends.
    QFile::remove(log);
    QString install;
    QString apply;
    if (!UpdateScripts::writeScripts(folder, &install, &apply))
        return false;
    // The install script ends with an error if the package path is not absolute.
    const QString package = QFileInfo(m_installerPath).absoluteFilePath();
    // Detached, because the script must outlive this process. The arguments follow the order
    // applyScript reads: process id, package, application, log, install script, digest. The return
    // value says whether bash started, not whether the install worked.
    return QProcess::startDetached(QStringLiteral("/bin/bash"),
                                   {apply, QString::number(QCoreApplication::applicationPid()), package,
                                    QCoreApplication::applicationFilePath(), log, install,
                                    m_release.sha256.toLower()},
                                   folder);
}

// In modes other than these three, such as "manual", quitting installs nothing and the user has to
// choose the restart.
void UpdateService::onAboutToQuit()
{
    const QString mode = updateMode();
    if (mode == QLatin1String("default") || mode == QLatin1String("silentlyApplyOnQuit")
        || mode == QLatin1String("start"))
        applyPendingUpdateOnQuit();
}
