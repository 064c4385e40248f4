#pragma once

#include "ssh/SshRemoteDirList.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Browses the folders of the connected SSH host one directory at a time and lets the user
// choose one; opens nothing itself. Each listing runs the given function on the thread
// pool (it must not touch the dialog); results are matched to their request by number, so
// only the newest listing ever changes the dialog, and none arrives once it is gone.
class RemoteFolderPickerDialog : public QDialog
{
    Q_OBJECT
public:
    using Lister = std::function<SshRemoteDirList(const QString &)>;

    RemoteFolderPickerDialog(const QString &hostLabel, const QString &startPath, Lister lister,
                             QWidget *parent = nullptr);

    // The directory last listed, not the highlighted folder.
    QString selectedPath() const;

    void loadPath(const QString &path);
    void goUp();
    void enterSelected();
    void applyListing(quint64 requestId, const SshRemoteDirList &listing);
    void syncOpenEnabled();

    // The folder above a remote path, worked out without the local file system.
    static QString remoteParent(const QString &path);

private:
    void tryOpen();

    Lister m_lister;
    quint64 m_request = 0;
    QString m_currentPath;
    // OK asked for the typed folder: it is taken once its listing is shown.
    bool m_openWhenListed = false;
    QLabel *m_title = nullptr;
    QLineEdit *m_path = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_ok = nullptr;
};
