#include "tools/ToolOutputSpill.h"

#include "tools/ToolUtils.h"
#include "workspace/PathGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Only a JSON true counts here: a string "true" from a tool must not suppress the spill.
bool strictTrue(const QJsonObject &data, const QString &key)
{
    const QJsonValue v = data.value(key);
    return v.isBool() && v.toBool();
}

constexpr auto kReadFile = QFileDevice::ReadOwner;
constexpr auto kWriteFile = QFileDevice::WriteOwner;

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

std::optional<QJsonObject> spillToolOutput(const QString &workspaceRoot, const QString &requestId,
                                           const QJsonObject &data)
{
    // Judged on canonical paths: a linked ".vorlix" or "tool-output" folder must not carry
    // the write out of the workspace, and a link at the file's own name is never followed.
    const QString canonicalRoot = PathGuard::resolveExistingCanonical(workspaceRoot);
    const QString folder = QDir(workspaceRoot).filePath(QString::fromLatin1(kToolSpillFolder));
    if (!PathGuard::pathInsideRoot(PathGuard::resolveExistingCanonical(folder), canonicalRoot))
        return std::nullopt;
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return std::nullopt;
        // Spill files may hold anything a tool printed: keep a folder we made private.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
    }

    const QString name = toolSpillBaseName(requestId) + QStringLiteral(".json");
    const QString relative = QString::fromLatin1(kToolSpillFolder) + QLatin1Char('/') + name;
    const QString filePath = QDir(workspaceRoot).filePath(relative);
    if (QFileInfo(filePath).isSymLink()
        || !PathGuard::pathInsideRoot(PathGuard::resolveExistingCanonical(filePath), canonicalRoot))
        return std::nullopt;
    QFile file(filePath);
    if (file.exists())
        file.setPermissions(kReadFile | kWriteFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kReadFile | kWriteFile))
        return std::nullopt;
    const QByteArray bytes = QJsonDocument(data).toJson(QJsonDocument::Indented);
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written || file.error() != QFileDevice::NoError)
        return std::nullopt;

    QJsonObject ref;
    ref.insert(QStringLiteral("overflow"), true);
    ref.insert(QStringLiteral("blob_ref"), true);
    ref.insert(QStringLiteral("schema"), QString::fromLatin1(kToolBlobSchema));
    ref.insert(QStringLiteral("path"), relative);
    ref.insert(QStringLiteral("sha256"),
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    ref.insert(QStringLiteral("byte_size"), static_cast<double>(bytes.size()));
    ref.insert(QStringLiteral("preview"), QString::fromUtf8(bytes.left(kToolSpillPreviewBytes)));
    ref.insert(QStringLiteral("hint"),
               QStringLiteral("Full tool output was spilled to a pretty-printed JSON file (multiple "
                              "lines). Use Grep on `path`, or Read with offset/limit (1-based lines). "
                              "This is NOT the original source file."));
    return ref;
}
