#include "tools/ToolOutputSpill.h"

#include "settings/PrefRuntime.h"
#include "tools/ToolUtils.h"
#include "workspace/RootDescriptor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only a JSON true counts here: a string "true" from a tool must not suppress the spill.
bool strictTrue(const QJsonObject &data, const QString &key)
{
    const QJsonValue v = data.value(key);
    return v.isBool() && v.toBool();
}

} // namespace

bool toolOutputWantsSpill(const QString &toolName, const QJsonObject &data, int outputBytes)
{
    if (outputBytes <= kToolSpillThresholdBytes)
        return false;
    if (strictTrue(data, QStringLiteral("overflow")) || strictTrue(data, QStringLiteral("blob_ref"))
        || strictTrue(data, QStringLiteral("range_applied")))
        return false;
    for (const char *readName : {"Read", "fs.read", "fs.read_range"}) {
        if (toolNamesEquivalent(toolName, QString::fromLatin1(readName)))
            return false;
    }
    return data.value(QStringLiteral("output_file_path")).toString().isEmpty();
}

QString toolSpillBaseName(const QString &requestId)
{
    if (requestId.isEmpty())
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    QString base = requestId;
    for (QChar &c : base) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        if (!keep)
            c = QLatin1Char('_');
    }
    return base;
}

namespace {

// The start of the spilled text, redacted as text on its own as well: the cut may join or
// part what the values held, and an end that could still be the start of a secret is left
// out rather than shown in part.
QString spillPreview(const QByteArray &bytes)
{
    QString preview = QString::fromUtf8(bytes.left(kToolSpillPreviewBytes));
    if (!PrefRuntime::leakDetection())
        return preview;
    if (bytes.size() > kToolSpillPreviewBytes)
        preview.truncate(PrefRuntime::undecidedSecretStart(preview, QString()));
    return PrefRuntime::redactSecrets(preview);
}

} // namespace

std::optional<QJsonObject> spillToolOutput(const QString &workspaceRoot, const QString &requestId,
                                           const QJsonObject &data)
{
    // Everything is opened beneath the root's descriptor: a linked ".vorlix" or
    // "tool-output" folder leading outside is refused by the open itself.
    const RootDescriptor root(workspaceRoot);
    if (!root.isOpen())
        return std::nullopt;
    const QByteArray folderPath(kToolSpillFolder);
    UniqueFd folder(root.open(folderPath, O_RDONLY | O_DIRECTORY));
    if (folder.get() == -ENOENT) {
        UniqueFd parent(root.makeFolders(QByteArrayLiteral(".vorlix"), 0700));
        if (!parent.valid() || (::mkdirat(parent.get(), "tool-output", 0700) != 0 && errno != EEXIST))
            return std::nullopt;
        folder = UniqueFd(root.open(folderPath, O_RDONLY | O_DIRECTORY));
    }
    if (!folder.valid())
        return std::nullopt;
    // Spill files may hold anything a tool printed: the folder is the user's own and
    // private, or nothing is spilled into it.
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid())
        return std::nullopt;
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return std::nullopt;

    // Always a new file: never a link, never an existing file (nor another name of one).
    const QString name = toolSpillBaseName(requestId) + QStringLiteral(".json");
    const QString relative = QString::fromLatin1(kToolSpillFolder) + QLatin1Char('/') + name;
    UniqueFd file(::openat(folder.get(), QFile::encodeName(name).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return std::nullopt;
    const QByteArray bytes = QJsonDocument(data).toJson(QJsonDocument::Indented);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    if (done != bytes.size() || ::close(file.release()) != 0) {
        ::unlinkat(folder.get(), QFile::encodeName(name).constData(), 0);
        return std::nullopt;
    }

    QJsonObject ref;
    ref.insert(QStringLiteral("overflow"), true);
    ref.insert(QStringLiteral("blob_ref"), true);
    ref.insert(QStringLiteral("schema"), QString::fromLatin1(kToolBlobSchema));
    ref.insert(QStringLiteral("path"), relative);
    ref.insert(QStringLiteral("sha256"),
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    ref.insert(QStringLiteral("byte_size"), static_cast<double>(bytes.size()));
    ref.insert(QStringLiteral("preview"), spillPreview(bytes));
    ref.insert(QStringLiteral("hint"),
               QStringLiteral("Full tool output was spilled to a pretty-printed JSON file (multiple "
                              "lines). Use Grep on `path`, or Read with offset/limit (1-based lines). "
                              "This is NOT the original source file."));
    return ref;
}
