/*
 * Generates a Python protobuf module with protoc and then drives a checking script with it, so
 * that encoded bytes can be compared with a second implementation. setUp() has to succeed first:
 * it fills the folder paths and the module folder that run() relies on. decode() is a thin layer
 * that turns messages into input lines for run(). The generated module lives in a temporary folder
 * owned by the object and is removed with it.
 */
#include "ProtoPeer.h"

#include "support/TestSupport.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr int kProcessTimeoutMs = 60000;
// An absolute path, so a different python3 found earlier in PATH is not picked up.
const QString kPython = QStringLiteral("/usr/bin/python3");

} // namespace

ProtoPeer::ProtoPeer(const QString &protoFile)
    : m_protoFile(protoFile)
{
}

bool ProtoPeer::setUp(QString *error)
{
    m_protoc = QStandardPaths::findExecutable(QStringLiteral("protoc"));
    if (m_protoc.isEmpty()) {
        *error = QStringLiteral("protoc not found (./dev.sh deps installs it)");
        return false;
    }
    if (!QFileInfo::exists(kPython)) {
        *error = QStringLiteral("/usr/bin/python3 not found");
        return false;
    }
    const QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (source.isEmpty() || !m_moduleDir.isValid()) {
        *error = QStringLiteral("no source folder or temporary folder");
        return false;
    }
    m_fakes = QDir(source).filePath(QStringLiteral("tests/fakes"));
    // The -I folder is also the folder of the .proto file, so protoc writes the module directly
    // into the temporary folder, not into a subfolder.
    const TestSupport::ProcessResult gen = TestSupport::runProcess(
        m_protoc,
        {QStringLiteral("--python_out=") + m_moduleDir.path(), QStringLiteral("-I") + m_fakes,
         QDir(m_fakes).filePath(m_protoFile)},
        {}, kProcessTimeoutMs);
    if (!gen.started || gen.timedOut || gen.exitCode != 0) {
        *error = QStringLiteral("protoc --python_out failed: ") + QString::fromUtf8(gen.err);
        return false;
    }
    return true;
}

QList<QByteArray> ProtoPeer::run(const QString &mode, const QString &type,
                                 const QByteArray &input, const QStringList &extra) const
{
    // Follows protoc's naming for Python output: "wire_sample.proto" gives the module
    // "wire_sample_pb2".
    const QString module = QFileInfo(m_protoFile).completeBaseName() + QStringLiteral("_pb2");
    const QStringList args = QStringList{QDir(m_fakes).filePath(QStringLiteral("wire_check.py")),
                                         QStringLiteral("--dir"),
                                         m_moduleDir.path(),
                                         QStringLiteral("--module"),
                                         module,
                                         mode,
                                         type}
        + extra;
    const TestSupport::ProcessResult r
        = TestSupport::runProcess(kPython, args, input, kProcessTimeoutMs);
    if (!r.started || r.timedOut || r.exitCode != 0) {
        qWarning().noquote() << "wire_check.py failed:" << r.err;
        return {};
    }
    // Output ending in a newline splits into a last empty element, which is dropped here. Blank
    // lines in the middle go too, so positions in the result count non-empty answers.
    QList<QByteArray> lines = r.out.split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

QList<QByteArray> ProtoPeer::decode(const QString &type, const QList<QByteArray> &messages) const
{
    // Hex keeps a message on one line even when it contains the byte 0a, which would otherwise end
    // the request early.
    QByteArray input;
    for (const QByteArray &m : messages)
        input += m.toHex() + '\n';
    return run(QStringLiteral("decode"), type, input);
}
