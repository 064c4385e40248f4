// Names are bytes on every road: each row puts an entry beside a twin that a lossy road would
// take it for (the same name without a leading byte-order mark, without its blanks, the file a
// backslash would lead to, the UTF-8 spelling of its display text), then creates, lists, globs,
// searches, stats, reads, writes, stages, copies, moves, renames and deletes the entry through
// the Local API by its own bytes. Each answer must name the entry by its bytes, and the twin
// must come through untouched.
#include "git/GitStageTool.h"
#include "git/GitStatusTool.h"
#include "support/FsToolsTestServer.h"
#include "support/LocalApiTestServer.h"
#include "support/TestSupport.h"
#include "tools/ToolRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kit = TestSupport::FsToolsTestServer;
using Reply = TestSupport::LocalApiTestServer::JsonReply;

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A name's bytes from an answer: its base64 when given, else its text.
QByteArray nameBytes(const QJsonObject &object, const QString &key)
{
    const QJsonValue bytes = object.value(key + QStringLiteral("_base64"));
    if (bytes.isString())
        return QByteArray::fromBase64(bytes.toString().toLatin1());
    return object.value(key).toString().toUtf8();
}

QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

QString show(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding("/"));
}

} // namespace

class TestLocalApiNameBytes : public QObject
{
    Q_OBJECT

private:
    QByteArray m_root;

    QByteArray at(const QByteArray &relative) const { return m_root + '/' + relative; }

    bool put(const QByteArray &relative, const QByteArray &content) const
    {
        const QByteArray folder = folderOf(relative);
        if (!folder.isEmpty())
            ::mkdir(at(folder).constData(), 0755);
        const int fd = ::open(at(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        return ::close(fd) == 0 && written;
    }

    // The file's bytes on disk; a null array when nothing is there.
    QByteArray disk(const QByteArray &relative) const
    {
        const int fd = ::open(at(relative).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray();
        QByteArray out("");
        char buffer[4096];
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, n);
        }
        ::close(fd);
        return out;
    }

    bool exists(const QByteArray &relative) const
    {
        struct stat st
        {
        };
        return ::lstat(at(relative).constData(), &st) == 0;
    }

    Reply post(const Kit &kit, const QByteArray &route, const QJsonObject &body) const
    {
        return kit.server.send("POST", route, QJsonDocument(body).toJson(QJsonDocument::Compact), 20000);
    }
    Reply tool(const Kit &kit, const QString &name, const QJsonObject &input) const
    {
        return post(kit, "/v1/tools/invoke", {{"name", name}, {"input", input}});
    }

    QByteArray git(const QStringList &args) const
    {
        const TestSupport::ProcessResult run
            = TestSupport::runProcess(QStringLiteral("git"), args, QByteArray(), 30000, QFile::decodeName(m_root));
        return run.started && !run.timedOut && run.exitCode == 0 ? run.out : QByteArray("<git failed>");
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            QSKIP("git is not installed");
    }

    void entriesByTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("twin");
        QTest::newRow("leading byte-order mark") << QByteArray("\xef\xbb\xbf" "bom.txt") << QByteArray("bom.txt");
        QTest::newRow("mark after a raw byte") << QByteArray("x\xff\xef\xbb\xbfy.txt") << QByteArray("x\xffy.txt");
        // A name that is the mark alone: taken for nothing, its folder would be the entry.
        QTest::newRow("mark alone") << QByteArray("held/\xef\xbb\xbf") << QByteArray("held/keep.txt");
        QTest::newRow("leading blank") << QByteArray(" lead.txt") << QByteArray("lead.txt");
        QTest::newRow("trailing blank") << QByteArray("sp/trail.txt ") << QByteArray("sp/trail.txt");
        QTest::newRow("blanks in a folder") << QByteArray("sp/ new") << QByteArray("sp/new");
        QTest::newRow("backslash beside a folder") << QByteArray("sub\\x.txt") << QByteArray("sub/x.txt");
        QTest::newRow("raw byte beside its display text")
            << QByteArray("caf\xe9.txt") << QByteArray("caf\xef\xbf\xbd.txt");
    }

    void entriesByTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, twin);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Qt's own removal spells names as text and leaves those that are not UTF-8 behind.
        const auto removal = qScopeGuard([&dir] {
            TestSupport::runProcess(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()});
        });
        m_root = QFile::encodeName(QDir(dir.path()).canonicalPath());
        const QByteArray twinContent = "twin beta\n";
        QVERIFY(put(twin, twinContent));
        // The twin is committed: Source Control lists the new entry alone, by its own name.
        QVERIFY(git({"init", "-q"}) != "<git failed>");
        QVERIFY(git({"add", "-A"}) != "<git failed>");
        QVERIFY(git({"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "twin"})
                != "<git failed>");

        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        for (const char *permission : {"fs.write", "fs.delete", "git.write"})
            QVERIFY(kit.server.permissions()->grant(permission, "session"));
        kit.server.tools()->registerTool(std::make_unique<GitStatusTool>(kit.server.git()));
        kit.server.tools()->registerTool(std::make_unique<GitStageTool>(kit.server.git()));

        // Created by its bytes while nothing of that name exists yet.
        const QByteArray own = "own alpha\n";
        Reply reply = post(kit, "/v1/files/write",
                           {{"path_base64", b64(name)}, {"content", QString::fromLatin1(own)}, {"apply", true}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(disk(name), own);
        QCOMPARE(disk(twin), twinContent);
        QCOMPARE(nameBytes(reply.json, "path"), name);

        // Listed by its own bytes, beside its twin.
        const QByteArray folder = folderOf(name);
        reply = kit.server.send("GET", "/v1/files?path_base64=" + QUrl::toPercentEncoding(b64(folder.isEmpty() ? "." : folder)), {}, 20000);
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QSet<QByteArray> listed;
        for (const QJsonValue &value : reply.json.value("entries").toArray()) {
            const QJsonObject entry = value.toObject();
            const QByteArray path = nameBytes(entry, "path");
            QCOMPARE(nameBytes(entry, "name"), lastName(path));
            QVERIFY2(!listed.contains(path), qPrintable(show(path) + " twice"));
            listed.insert(path);
        }
        QVERIFY2(listed.contains(name), qPrintable(show(name) + " not listed"));
        if (folderOf(twin) == folder)
            QVERIFY(listed.contains(twin));

        // Globbed: each match names itself, its name the last part of its path.
        reply = tool(kit, "fs.glob", {{"pattern", "**/*"}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QSet<QByteArray> globbed;
        for (const QJsonValue &value : reply.json.value("matches").toArray()) {
            const QJsonObject match = value.toObject();
            const QByteArray path = nameBytes(match, "path");
            QCOMPARE(nameBytes(match, "name"), lastName(path));
            globbed.insert(path);
        }
        QCOMPARE(globbed, (QSet<QByteArray>{name, twin}));

        // Found by a word it holds, under its own name only.
        reply = post(kit, "/v1/search/grep", {{"query", "alpha"}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QSet<QByteArray> found;
        for (const QJsonValue &value : reply.json.value("matches").toArray())
            found.insert(nameBytes(value.toObject(), "path"));
        QCOMPARE(found, QSet<QByteArray>{name});

        // Stat'ed and read as itself.
        reply = kit.server.send("GET", "/v1/files/stat?path_base64=" + QUrl::toPercentEncoding(b64(name)), {}, 20000);
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(nameBytes(reply.json, "path"), name);
        QCOMPARE(reply.json.value("size").toInteger(), own.size());
        reply = post(kit, "/v1/files/read", {{"path_base64", b64(name)}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(reply.json.value("content").toString().toUtf8(), own);

        // Written again in place.
        const QByteArray again = "own alpha again\n";
        reply = post(kit, "/v1/files/write",
                     {{"path_base64", b64(name)}, {"content", QString::fromLatin1(again)}, {"apply", true}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(disk(name), again);
        QCOMPARE(disk(twin), twinContent);

        // Source Control lists it by its bytes and stages that entry alone.
        reply = tool(kit, "git.status", {});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QSet<QByteArray> untracked;
        for (const QJsonValue &value : reply.json.value("untracked").toArray()) {
            const QJsonObject entry = value.toObject();
            untracked.insert(nameBytes(entry, "path"));
            QCOMPARE(nameBytes(entry, "absolute_path"), at(nameBytes(entry, "path")));
        }
        QCOMPARE(untracked, QSet<QByteArray>{name});
        reply = tool(kit, "git.stage", {{"paths_base64", QJsonArray{b64(name)}}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        const QList<QByteArray> index = git({"ls-files", "-z"}).split('\0');
        QCOMPARE(QSet<QByteArray>(index.cbegin(), index.cend()), (QSet<QByteArray>{name, twin, QByteArray()}));

        // Copied, moved and renamed by its bytes; the twin stays as it was.
        const QByteArray copy = "copies/" + lastName(name);
        reply = post(kit, "/v1/files/copy", {{"path_base64", b64(name)}, {"to_base64", b64(copy)}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(disk(copy), again);
        const QByteArray moved = "moved/" + lastName(name);
        reply = post(kit, "/v1/files/move", {{"path_base64", b64(copy)}, {"to_base64", b64(moved)}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(disk(moved), again);
        QVERIFY(!exists(copy));
        const QByteArray renamed = name + "\xef\xbb\xbf";
        reply = post(kit, "/v1/files/rename", {{"path_base64", b64(name)}, {"to_base64", b64(renamed)}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(disk(renamed), again);
        QVERIFY(!exists(name));
        QCOMPARE(disk(twin), twinContent);

        // Deleted for good: that entry alone.
        for (const QByteArray &gone : {renamed, moved}) {
            reply = post(kit, "/v1/files/delete", {{"path_base64", b64(gone)}, {"permanent", true}});
            QVERIFY2(reply.status == 200, qPrintable(reply.message()));
            QVERIFY2(!exists(gone), qPrintable(show(gone)));
        }
        QCOMPARE(disk(twin), twinContent);
        QVERIFY(exists("moved"));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiNameBytes)
#include "tst_localapi_name_bytes.moc"
