#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The independent protobuf side of the wire tests: tests/fakes/wire_check.py run by
// Debian's Python with a module that protoc generated from one .proto file of
// tests/fakes into a temporary folder.
class ProtoPeer
{
public:
    explicit ProtoPeer(const QString &protoFile); // e.g. "wire_sample.proto"

    // Finds protoc and Python and generates the module; false with *error set.
    bool setUp(QString *error);
    QString protoc() const { return m_protoc; }

    // wire_check.py <mode> <type> [extra...], one request per input line; the answer
    // lines, or nothing when the script failed (its error output is logged).
    QList<QByteArray> run(const QString &mode, const QString &type, const QByteArray &input = {},
                          const QStringList &extra = {}) const;
    // Each message as hex in, its JSON out.
    QList<QByteArray> decode(const QString &type, const QList<QByteArray> &messages) const;

private:
    QString m_protoFile;
    QString m_protoc;
    QString m_fakes;
    QTemporaryDir m_moduleDir;
};
