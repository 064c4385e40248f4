/*
 * Answers whether a fingerprint is approved by reading the named trust list from the settings
 * object on each call; approving and revoking read that list, change the copy and write it back
 * whole.
 */
#include "settings/ProjectApprovals.h"

#include "settings/AppSettings.h"

#include <QCryptographicHash>

ProjectApprovals::ProjectApprovals(AppSettings *settings, const QString &list)
    : m_settings(settings)
    , m_list(list)
{
}

QString ProjectApprovals::fingerprint(const QString &canonicalRoot, const QString &filePath,
                                      const QByteArray &canonicalEntry)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(canonicalRoot.toUtf8());
    // The line break marks where the root ends: without it, root "/a" with file "/b/c" would hash
    // like "/a/b" with "/c". Changing this layout orphans every stored approval.
    hash.addData("\n");
    hash.addData(filePath.toUtf8());
    hash.addData("\n");
    hash.addData(canonicalEntry);
    return QString::fromLatin1(hash.result().toHex());
}

bool ProjectApprovals::isApproved(const QString &fingerprint) const
{
    // An empty fingerprint is refused even if the stored list holds an empty string.
    return !fingerprint.isEmpty() && approved().contains(fingerprint);
}

QStringList ProjectApprovals::approved() const
{
    return m_settings ? m_settings->trustList(m_list) : QStringList();
}

bool ProjectApprovals::approve(const QString &fingerprint)
{
    if (!m_settings || fingerprint.isEmpty())
        return false;
    QStringList list = approved();
    // Approving twice succeeds without a second entry or write.
    if (!list.contains(fingerprint)) {
        list.append(fingerprint);
        m_settings->setTrustList(m_list, list);
    }
    return true;
}

bool ProjectApprovals::revoke(const QStringList &fingerprints)
{
    if (!m_settings)
        return false;
    QStringList list = approved();
    // Fingerprints not in the list are skipped, and the call still returns true.
    for (const QString &fingerprint : fingerprints)
        list.removeAll(fingerprint);
    m_settings->setTrustList(m_list, list);
    return true;
}
