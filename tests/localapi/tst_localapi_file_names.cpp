// The file routes against find over a tree of every kind of name and entry: names that are
// not UTF-8, newlines, control characters, backslashes, 255-byte names, NFC beside NFD, hard
// links, a socket, a FIFO, and links to a file, a folder, nothing, a loop and outside. What
// /v1/files, /v1/files/stat and /v1/files/tree say of each entry is what find says, and
// every path they give back can be stat'ed (and, for a folder, listed) again.
#include "support/FsToolsTestServer.h"
#include "support/LocalApiTestServer.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using TestSupport::LocalApiTestServer;

namespace {

using Reply = LocalApiTestServer::JsonReply;

using Kit = TestSupport::FsToolsTestServer;

// One entry as find prints it.
struct Found
{
    // For a link this is the length of the target text it stores, not the size of the file it
    // leads to.
    qint64 size = 0;
    qint64 msecs = 0; // %T@ cut to milliseconds
    char type = 0;    // %y
    char target = 0;  // %Y
};

// "%T@" (seconds with a fraction) as whole milliseconds, without a round trip through a double.
qint64 findMsecs(const QByteArray &text)
{
    // The fraction is padded with zeros and then cut, never rounded: "12.3456789" gives 12345,
    // "12.5" gives 12500, and "12" without a dot gives 12000.
    const qsizetype dot = text.indexOf('.');
    const qint64 seconds = (dot < 0 ? text : text.left(dot)).toLongLong();
    const QByteArray fraction = dot < 0 ? QByteArray() : (text.mid(dot + 1) + "000").left(3);
    return seconds * 1000 + fraction.toLongLong();
}

// Base64 for use in a query string. Its "+", "/" and "=" are percent-encoded, since a bare "+" may
// be read as a space there; the byte FF becomes "/w==" and then "%2Fw%3D%3D".
QByteArray b64(const QByteArray &bytes)
{
    return QUrl::toPercentEncoding(QString::fromLatin1(bytes.toBase64()));
}

// A name's bytes from an answer: its base64 when given, else its text.
QByteArray nameBytes(const QJsonObject &object, const QString &key)
{
    // An absent key is not a string, so the plain text is used. With neither key present the
    // result is empty, which is also how the workspace root is written in these tests.
    const QJsonValue bytes = object.value(key + QStringLiteral("_base64"));
    if (bytes.isString())
        return QByteArray::fromBase64(bytes.toString().toLatin1());
    return object.value(key).toString().toUtf8();
}

// Turns the API's type words into find's letters. An unknown word becomes '?', which is none of
// the letters in the map, so it cannot pass for a known type.
char typeLetter(const QString &word)
{
    static const QMap<QString, char> letters{
        {"file", 'f'}, {"dir", 'd'}, {"symlink", 'l'}, {"fifo", 'p'}, {"socket", 's'},
        {"char_device", 'c'}, {"block_device", 'b'}, {"missing", 'N'}, {"loop", 'L'}};
    return letters.value(word, '?');
}

// The offset written in the text decides the time zone; Qt reads a text without one as local time.
qint64 utcMsecs(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Makes raw bytes printable for failure messages and leaves slashes readable: "odd/link-bad"
// followed by the byte FF shows as "odd/link-bad%FF".
QString show(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding("/"));
}

} // namespace

// initTestCase() builds one tree and has find describe it; the tests after it hold the server's
// answers against that list. Slots run in the order they are declared, and the one that changes
// the tree comes last, because the others need the tree just as find saw it.
class TestLocalApiFileNames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_root;    // the workspace, canonical
    QByteArray m_outside; // a folder beside it
    // Keys are raw bytes without a leading slash, and the root itself is not among them.
    QMap<QByteArray, Found> m_found; // by path below the root

    // Joins bytes only, so a name that is not UTF-8 reaches the system calls unchanged.
    QByteArray at(const QByteArray &relative) const { return m_root + '/' + relative; }

    // Creates the file with plain system calls, because the name must not pass through a text
    // conversion.
    bool file(const QByteArray &relative, const QByteArray &content)
    {
        const int fd = ::open(at(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
        // close() comes first in the condition so that the descriptor is released even after a
        // short write, which counts as a failure.
        return ::close(fd) == 0 && written;
    }
    bool folder(const QByteArray &relative) { return ::mkdir(at(relative).constData(), 0755) == 0; }
    // The target is stored as it stands and not looked up, so it may be missing. A relative one
    // counts from the folder that holds the link, hence "../plain.txt" for a link inside odd.
    bool link(const QByteArray &target, const QByteArray &relative)
    {
        return ::symlink(target.constData(), at(relative).constData()) == 0;
    }
    bool socketAt(const QByteArray &relative)
    {
        const QByteArray path = at(relative);
        sockaddr_un address {};
        // The path must leave room for a closing zero byte, which the zeroed structure supplies. A
        // temporary folder with too long a path therefore fails the setup instead of binding to a
        // shortened name.
        if (size_t(path.size()) >= sizeof address.sun_path)
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Closing the descriptor does not remove the socket's entry from the folder, and the entry
        // is all the tests need.
        if (fd >= 0)
            ::close(fd);
        return bound;
    }

    // The target goes out as given, so its query has to be encoded already.
    Reply get(const Kit &kit, const QByteArray &target) const
    {
        return kit.server.send("GET", target, QByteArray(), 10000);
    }
    Reply post(const Kit &kit, const QByteArray &route, const QJsonObject &body) const
    {
        return kit.server.send("POST", route, QJsonDocument(body).toJson(QJsonDocument::Compact), 10000);
    }
    // Asks by bytes for every name, which works whether or not the name is UTF-8.
    Reply statOf(const Kit &kit, const QByteArray &relative) const
    {
        return get(kit, "/v1/files/stat?path_base64=" + b64(relative));
    }

    // What an entry of an answer says against what find says of the same path.
    void agree(const QByteArray &relative, const QString &type, const QJsonValue &size,
               const QString &modified, const QString &targetType, const char *route) const
    {
        const QString where = QStringLiteral("%1 %2").arg(QLatin1String(route), show(relative));
        // A failed check here returns from this helper only, so each caller looks at
        // currentTestFailed() afterwards and stops itself.
        QVERIFY2(m_found.contains(relative), qPrintable(where + " is no entry find lists"));
        const Found &found = m_found.value(relative);
        // The type has to match for every entry, while a size is compared only when the answer has
        // one. A size that is no integer reads as -1, which find never reports.
        QVERIFY2(typeLetter(type) == found.type, qPrintable(where + " type " + type));
        // A folder's size is 0 in every answer.
        if (found.type != 'd' && !size.isUndefined())
            QVERIFY2(size.toInteger(-1) == found.size,
                     qPrintable(where + QStringLiteral(" size %1, find %2").arg(size.toInteger(-1)).arg(found.size)));
        // A null time means there is none to compare; the tree test passes one on purpose.
        if (!modified.isNull())
            QVERIFY2(utcMsecs(modified) == found.msecs, qPrintable(where + " time " + modified));
        // An entry without a target type is not checked further. That covers whatever is no link,
        // and links that lead outside, where the answer keeps silent although find does report a
        // type.
        if (!targetType.isEmpty())
            QVERIFY2(typeLetter(targetType) == found.target, qPrintable(where + " leads to " + targetType));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Skipping here skips all the tests of the class, since without find there is nothing to
        // compare with.
        if (QStandardPaths::findExecutable(QStringLiteral("find")).isEmpty())
            QSKIP("find is not installed");
        // Canonical, because the temporary folder may itself be reached through a link and the
        // tree test compares absolute paths byte for byte.
        const QByteArray base = QFile::encodeName(QDir(m_dir.path()).canonicalPath());
        m_root = base + "/ws";
        // Beside the workspace and not in it, so links to it leave the workspace.
        m_outside = base + "/outside";
        QCOMPARE(::mkdir(m_root.constData(), 0755), 0);
        QCOMPARE(::mkdir(m_outside.constData(), 0755), 0);
        QVERIFY(TestSupport::writeFile(QFile::decodeName(m_outside + "/o.txt"), "outside!\n").size() > 0);

        QVERIFY(file("plain.txt", "plain text\n"));
        QVERIFY(file(".hidden", "h"));
        QVERIFY(file("new\nline.txt", "n"));
        // Two bytes from the control range below the space, and DEL.
        QVERIFY(file("ctl\x01\x1f\x7f.txt", "cc"));
        QVERIFY(file("back\\slash", "bs"));
        QVERIFY(file("bad\xff\xfe.txt", "not utf-8\n"));
        QVERIFY(folder("dir\xff"));
        // Both parts of this path are bad UTF-8: FF never occurs in it, and C3 announces a second
        // byte that does not follow.
        QVERIFY(file("dir\xff/inner\xc3.txt", "in"));
        // 251 letters and the four of the ending make 255 bytes.
        QVERIFY(file(QByteArray(251, 'n') + ".txt", "long"));
        QByteArray wide;
        for (int i = 0; i < 127; ++i)
            wide += "\xc3\xa9";
        QVERIFY(file(wide + "x", "wide")); // 255 bytes of two-byte characters and one more
        // This name and the next look alike on screen but differ in bytes: one precomposed
        // character here, a plain e with a combining accent there. They must stay two entries.
        QVERIFY(file("caf\xc3\xa9", "nfc"));
        QVERIFY(file("cafe\xcc\x81", "nfd"));
        QVERIFY(file("hard-a", "shared"));
        // A second name for the same file: both have to be listed, with equal size and time.
        QCOMPARE(::link(at("hard-a").constData(), at("hard-b").constData()), 0);
        QCOMPARE(::mkfifo(at("fifo").constData(), 0644), 0);
        QVERIFY(socketAt("sock"));
        QVERIFY(folder("odd"));
        QVERIFY(folder("odd/sub"));
        QVERIFY(file("odd/sub/x.txt", "x"));
        // Six bytes, against two in the file of the same name at the root, so that the size tells
        // which of them was reached.
        QVERIFY(file("odd/back\\slash", "odd bs"));
        QVERIFY(link("../plain.txt", "odd/link-file"));
        QVERIFY(link("sub", "odd/link-dir"));
        QVERIFY(link("nothing-here", "odd/link-none"));
        // Each of these two links names the other, so following either one never ends.
        QVERIFY(link("loop-b", "odd/loop-a"));
        QVERIFY(link("loop-a", "odd/loop-b"));
        QVERIFY(link(m_outside + "/o.txt", "odd/link-outside"));
        QVERIFY(link(m_outside, "odd/link-outside-dir"));
        // Bad bytes in the link's own name as well as in the target it stores.
        QVERIFY(link("../bad\xff\xfe.txt", "odd/link-bad\xff"));

        // Runs once the tree is complete, because adding an entry later would change its folder's
        // time. Fields end in a zero byte, the one separator that no name can contain, as some
        // here hold newlines. The C locale keeps the output independent of the machine's settings,
        // and -mindepth 1 leaves out the root.
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            QStringLiteral("find"),
            {QFile::decodeName(m_root), QStringLiteral("-mindepth"), QStringLiteral("1"),
             QStringLiteral("-printf"), QStringLiteral("%P\\0%s\\0%T@\\0%y\\0%Y\\0")},
            QByteArray(), 30000, QString(), {{QStringLiteral("LC_ALL"), QStringLiteral("C")}});
        QVERIFY2(run.started && !run.timedOut && run.exitCode == 0, run.err.constData());
        const QList<QByteArray> fields = run.out.split('\0');
        // Five fields make one entry. The last zero byte leaves an empty field at the end, so 28
        // entries give 141 fields, and the bound stops before that odd one.
        for (qsizetype i = 0; i + 4 < fields.size(); i += 5) {
            Found found;
            found.size = fields.at(i + 1).toLongLong();
            found.msecs = findMsecs(fields.at(i + 2));
            found.type = fields.at(i + 3).at(0);
            found.target = fields.at(i + 4).at(0);
            m_found.insert(fields.at(i), found);
        }
        // Twenty files, folders and special entries and eight symbolic links. A new entry above
        // needs this number raised; the file outside is not counted.
        QCOMPARE(m_found.size(), 28);
    }

    // Each entry find lists, stat'ed by its bytes: its own path back byte for byte, what it
    // is, its size and time; what a link leads to only from inside the workspace.
    void statAgreesWithFind()
    {
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
            const Reply reply = statOf(kit, it.key());
            QVERIFY2(reply.status == 200, qPrintable(show(it.key()) + ": " + reply.message()));
            QCOMPARE(nameBytes(reply.json, "path"), it.key());
            // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and the whole path is
            // the name.
            const QByteArray name = it.key().mid(it.key().lastIndexOf('/') + 1);
            QCOMPARE(nameBytes(reply.json, "name"), name);
            agree(it.key(), reply.json.value("type").toString(), reply.json.value("size"),
                  reply.json.value("modified_time").toString(), reply.json.value("target_type").toString(),
                  "stat");
            // Stops at the first entry that disagrees, as the failed check has left only agree().
            if (QTest::currentTestFailed())
                return;
            const bool link = it->type == 'l';
            QCOMPARE(reply.json.value("is_symlink").toBool(), link);
            // For a link, is_file speaks of what it leads to, but only inside the workspace. For
            // odd/link-outside find says 'f', yet the answer has to be false.
            QCOMPARE(reply.json.value("is_file").toBool(), !link ? it->type == 'f' : it->target == 'f'
                                                                       && !reply.json.value("escaped_workspace").toBool());
            // Display text: each byte that is not UTF-8 shows as U+FFFD.
            QCOMPARE(reply.json.value("path").toString(), FileNameBytes::display(FileNameBytes::decode(it.key())));
            // The base64 form comes along exactly when the path holds bytes that are not UTF-8, so
            // plain names must not carry it.
            QCOMPARE(reply.json.contains("path_base64"), FileNameBytes::holdsRawBytes(FileNameBytes::decode(it.key())));
        }
        // Links to outside are entries of their own, and say nothing of what lies there.
        for (const QByteArray &outside : {QByteArray("odd/link-outside"), QByteArray("odd/link-outside-dir")}) {
            const Reply reply = statOf(kit, outside);
            QCOMPARE(reply.json.value("escaped_workspace").toBool(), true);
            QVERIFY(!reply.json.contains("target_type"));
            QVERIFY(!reply.json.contains("target_path"));
            // The default is true, so a missing key fails here rather than passing as false.
            QCOMPARE(reply.json.value("is_file").toBool(true), false);
            QCOMPARE(reply.json.value("is_directory").toBool(true), false);
            // The size is that of the link itself, which is the length of the path it stores.
            QCOMPARE(reply.json.value("size").toInteger(), m_found.value(outside).size);
        }
        // Inside, a link says where it points.
        const Reply linked = statOf(kit, "odd/link-file");
        // link_target is the text stored in the link, while target_path is where that leads,
        // counted from the workspace root.
        QCOMPARE(linked.json.value("link_target").toString(), QStringLiteral("../plain.txt"));
        QCOMPARE(linked.json.value("target_path").toString(), QStringLiteral("plain.txt"));
        const Reply bad = statOf(kit, "odd/link-bad\xff");
        // A target with bad bytes comes back complete in both forms, by way of their base64 keys.
        QCOMPARE(nameBytes(bad.json, "link_target"), QByteArray("../bad\xff\xfe.txt"));
        QCOMPARE(nameBytes(bad.json, "target_path"), QByteArray("bad\xff\xfe.txt"));
        // A name that is UTF-8 is taken as text too, a backslash as a byte of it.
        const Reply text = get(kit, "/v1/files/stat?path=" + QUrl::toPercentEncoding("odd/back\\slash"));
        QCOMPARE(text.status, 200);
        QCOMPARE(text.json.value("path").toString(), QStringLiteral("odd/back\\slash"));
        // Six bytes is the content "odd bs", so the backslash was not taken for a folder
        // separator.
        QCOMPARE(text.json.value("size").toInteger(), 6);
    }

    // Every folder listed by its bytes: exactly find's entries below it, each as find says,
    // and each path given back stats to the same entry.
    void listingAgreesWithFind()
    {
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        // Starts with the empty path, which stands for the root that find left out. Links to
        // folders have the type 'l' and are not added.
        QList<QByteArray> folders{QByteArray()};
        for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
            if (it->type == 'd')
                folders << it.key();
        }
        for (const QByteArray &folderPath : std::as_const(folders)) {
            // The root has no bytes to encode, so it is asked for as the text ".".
            const QByteArray query = folderPath.isEmpty() ? QByteArray("path=.")
                                                          : "path_base64=" + b64(folderPath);
            // Hidden entries are requested because find lists .hidden too.
            const Reply reply = get(kit, "/v1/files?include_hidden=1&" + query);
            QVERIFY2(reply.status == 200, qPrintable(show(folderPath) + ": " + reply.message()));
            QCOMPARE(nameBytes(reply.json, "path"), folderPath);
            QSet<QByteArray> listed;
            for (const QJsonValue &value : reply.json.value("entries").toArray()) {
                const QJsonObject entry = value.toObject();
                const QByteArray path = nameBytes(entry, "path");
                listed.insert(path);
                QCOMPARE(nameBytes(entry, "name"), path.mid(path.lastIndexOf('/') + 1));
                agree(path, entry.value("type").toString(), entry.value("size"),
                      entry.value("modified_at").toString(), entry.value("target_type").toString(), "list");
                if (QTest::currentTestFailed())
                    return;
                // The path goes back just as the listing gave it, which shows that a client can
                // use it for its next request.
                const Reply again = statOf(kit, path);
                QVERIFY2(again.status == 200, qPrintable(show(path)));
                QCOMPARE(again.json.value("type"), entry.value("type"));
            }
            QSet<QByteArray> expected;
            for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
                const qsizetype slash = it.key().lastIndexOf('/');
                // An entry belongs to the folder named by everything before its last slash:
                // "odd/sub/x.txt" to "odd/sub", and "plain.txt" to the root's empty path.
                if ((slash < 0 ? QByteArray() : it.key().left(slash)) == folderPath)
                    expected.insert(it.key());
            }
            // Equal sets rule out both a missing entry and one from a deeper level.
            QCOMPARE(listed, expected);
        }
    }

    // The tree of the whole workspace: every entry find lists, each once and as find says;
    // no link is entered, and each path given back stats again, each folder lists again.
    void treeAgreesWithFind()
    {
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        const Reply reply = get(kit, "/v1/files/tree");
        QCOMPARE(reply.status, 200);
        QCOMPARE(nameBytes(reply.json, "root"), m_root);
        QSet<QByteArray> walked;
        for (const QJsonValue &value : reply.json.value("entries").toArray()) {
            const QJsonObject entry = value.toObject();
            const QByteArray path = nameBytes(entry, "path");
            // Checked before the insert, since a set would swallow a second copy silently.
            QVERIFY2(!walked.contains(path), qPrintable(show(path) + " twice"));
            walked.insert(path);
            QCOMPARE(nameBytes(entry, "absolute_path"), at(path));
            // No time is handed over, so the tree is compared by type, size and link target.
            agree(path, entry.value("type").toString(), entry.value("size"), QString(),
                  entry.value("target_type").toString(), "tree");
            if (QTest::currentTestFailed())
                return;
            // The absolute path is sent this time, and the answer must still name the entry
            // relative to the root.
            const Reply again = get(kit, "/v1/files/stat?path_base64=" + b64(at(path)));
            QVERIFY2(again.status == 200, qPrintable(show(path)));
            QCOMPARE(nameBytes(again.json, "path"), path);
            // Only real folders are listed again; a link to a folder has the type "symlink" here.
            if (entry.value("type").toString() == QLatin1String("dir")) {
                const Reply listed = get(kit, "/v1/files?path_base64=" + b64(path));
                QVERIFY2(listed.status == 200, qPrintable(show(path)));
            }
        }
        // agree() has already turned down any path that find does not know, such as one below
        // odd/link-dir, so this comparison mainly catches entries the walk left out.
        QCOMPARE(walked, QSet<QByteArray>(m_found.keyBegin(), m_found.keyEnd()));
    }

    // Every route that takes a path takes its bytes: reads, writes and moves of names that
    // are not UTF-8 reach exactly those names on disk.
    void routesTakeNamesAsBytes()
    {
        Kit kit(QFile::decodeName(m_root));
        QVERIFY(kit.opened && kit.started);
        // The routes below create, change and delete entries, so both permissions are granted
        // before the first of them is called.
        QVERIFY(kit.server.permissions()->grant("fs.write", "session"));
        QVERIFY(kit.server.permissions()->grant("fs.delete", "session"));
        // Plain base64 for a JSON body; the percent-encoding of b64() belongs in query strings
        // only.
        const auto bytesKey = [](const QByteArray &name) { return QString::fromLatin1(name.toBase64()); };

        Reply reply = post(kit, "/v1/files/read", {{"path_base64", bytesKey("bad\xff\xfe.txt")}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("content").toString(), QStringLiteral("not utf-8\n"));
        QCOMPARE(nameBytes(reply.json, "path"), QByteArray("bad\xff\xfe.txt"));

        reply = post(kit, "/v1/files/write",
                     {{"path_base64", bytesKey("new\xfd.txt")}, {"content", "written"}, {"apply", true}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        struct stat st {};
        // The result is looked up on disk with the raw name, so the server's own view of names
        // does not vouch for itself.
        QCOMPARE(::stat(at("new\xfd.txt").constData(), &st), 0);
        // The length of "written".
        QCOMPARE(qint64(st.st_size), 7);

        reply = post(kit, "/v1/files/mkdir", {{"path_base64", bytesKey("made\xfc")}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(::stat(at("made\xfc").constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));

        // Has to come before the rename, which takes away the source name. It also puts a file
        // into the new folder, so the delete further down has to remove a folder that is not
        // empty.
        reply = post(kit, "/v1/files/copy",
                     {{"path_base64", bytesKey("new\xfd.txt")}, {"to_base64", bytesKey("made\xfc/copy\xfb")}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(::stat(at("made\xfc/copy\xfb").constData(), &st), 0);

        reply = post(kit, "/v1/files/rename",
                     {{"path_base64", bytesKey("new\xfd.txt")}, {"to_base64", bytesKey("renamed\xfa")}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QCOMPARE(::stat(at("renamed\xfa").constData(), &st), 0);
        // The old name must be gone, or the rename would have been a copy.
        QVERIFY(::stat(at("new\xfd.txt").constData(), &st) != 0);

        reply = post(kit, "/v1/files/delete",
                     {{"path_base64", bytesKey("made\xfc")}, {"permanent", true}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        QVERIFY(::stat(at("made\xfc").constData(), &st) != 0);

        reply = post(kit, "/v1/files/watch", {{"path_base64", bytesKey("dir\xff")}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));
        // The folder comes back under its exact bytes, as with the other routes.
        QCOMPARE(nameBytes(reply.json, "path"), QByteArray("dir\xff"));

        // Removes the last entry this test made; the new folder and the copy in it went with the
        // earlier delete.
        reply = post(kit, "/v1/files/delete",
                     {{"path_base64", bytesKey("renamed\xfa")}, {"permanent", true}});
        QVERIFY2(reply.status == 200, qPrintable(reply.message()));

        // A name that is no base64 is refused, not taken as some other name.
        reply = get(kit, "/v1/files/stat?path_base64=%25%25%25");
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.code(), QStringLiteral("invalid_path"));
    }
};

QTEST_GUILESS_MAIN(TestLocalApiFileNames)
#include "tst_localapi_file_names.moc"
