#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class AppSettings;
class NotificationHub;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Keeps the installation current: asks the release feed for the newest release, downloads
// its amd64 Debian package into the updates cache, checks it against the SHA-256 digest the
// release notes publish, and installs it after the application exits through a detached
// helper. GUI thread only.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    enum State {
        Idle = 0,
        Checking = 1,
        Available = 2,
        Downloading = 3,
        Ready = 4,
        UpToDate = 5,
        Error = 6,
    };
    Q_ENUM(State)

    struct ReleaseInfo
    {
        QString version;
        QString tagName;
        QString downloadUrl;
        QString assetName;
        qint64 size = 0;
        QString htmlUrl;
        QString sha256;
    };

    UpdateService(AppSettings *settings, NotificationHub *notifications, QObject *parent = nullptr);

    virtual State state() const;
    virtual bool canCheck() const;
    virtual bool canRestartToUpdate() const;
    virtual QString menuLabel() const;
    virtual QString availableVersion() const;
    QString downloadedInstallerPath() const { return m_installerPath; }
    QString lastError() const { return m_lastErrorText; }

    static QString stripVersionPrefix(const QString &version);
    static QStringList normalizeVersionParts(const QString &version);
    // Versions in Debian's order (epoch, upstream version, revision; "~" before anything,
    // numbers of any length), the package being a Debian one: <0, 0 or >0. A leading "v" is
    // dropped first.
    static int compareVersions(const QString &a, const QString &b);
    static bool isVersionNewer(const QString &candidate, const QString &current);
    static int installerAssetScore(const QString &name);
    static QString pickInstallerAssetName(const QString &name);
    static QString defaultInstallerFileName(const QString &version);
    static QString extractReleaseSha256(const QString &notes);
    static QString releasesApiBaseUrl();
    static QString releasesHtmlUrl();
    static QString missingInstallerError();
    static QString fileSha256Hex(const QString &path);
    // Tests and the harness: the feed's origin instead of the built-in one (https, or plain
    // http to a loopback address; anything else is ignored). An empty URL restores it.
    static void setReleasesOrigin(const QUrl &origin);
    static bool acceptableOrigin(const QUrl &origin);

    // The file of a newer package found in the cache at start, kept until a check's digest
    // vouches for it.
    QString candidateInstallerPath() const { return m_candidatePath; }
    QString machineId() const;
    bool parseLatestRelease(const QByteArray &body, ReleaseInfo *out, QString *error) const;

public slots:
    void startAutomaticChecks();
    virtual void checkForUpdates(bool userInitiated = false);
    virtual void downloadUpdate();
    virtual void restartToUpdate();
    bool applyPendingUpdateOnQuit();

signals:
    void stateChanged(UpdateService::State state);
    void updateReady(const QString &version);
    void checkFinished(bool updateAvailable, const QString &message);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private slots:
    void onReleasesFinished();
    void onDownloadFinished();
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAboutToQuit();

private:
    void setState(State state);
    void fail(const QString &message, bool notify);
    bool updateChecksEnabled() const;
    bool shouldAutoDownload() const;
    QString updateMode() const;
    void beginDownload(const ReleaseInfo &info);
    bool cachedInstallerUsable(const QString &path, const ReleaseInfo &info) const;
    void restorePendingInstaller();
    static QString updatesCacheDir();
    bool launchApplyHelper();
    void dropActiveReply();

    AppSettings *m_settings = nullptr;
    NotificationHub *m_notifications = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_activeReply = nullptr;
    QTimer *m_checkTimer = nullptr;
    State m_currentState = Idle;
    bool m_userInitiatedCheck = false;
    bool m_applyHelperLaunched = false;
    ReleaseInfo m_release;
    QString m_installerPath;
    QString m_lastErrorText;
    ReleaseInfo m_candidate;
    QString m_candidatePath;
};
