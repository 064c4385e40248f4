// Workspace names: parsing, the canonical URI and open-request identities.
#include "workspace/WorkspaceHandle.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Fills the fields directly instead of calling parse(), so the expected handles in the tables do
// not depend on the parser under test.
WorkspaceHandle local(const QString &path)
{
    WorkspaceHandle h;
    h.scheme = WorkspaceScheme::Local;
    h.path = path;
    return h;
}

// The host is stored exactly as given, which lets accessors() build a handle whose host is nothing
// but blanks.
WorkspaceHandle ssh(const QString &host, const QString &path)
{
    WorkspaceHandle h;
    h.scheme = WorkspaceScheme::Ssh;
    h.authority = host;
    h.path = path;
    return h;
}

// Segments of random characters from several scripts (astral ones included), with
// blanks and "%", never "." or ".." and never blank at either end.
QString randomPath(QRandomGenerator &rng)
{
    // Both ends of a range are included. The last two lie above 0xFFFF, so their characters take
    // two QChars each in a QString.
    static const QList<QPair<char32_t, char32_t>> ranges{
        {'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {0xA1, 0x24F}, {0x391, 0x3C9}, {0x410, 0x44F},
        {0x621, 0x64A}, {0x4E00, 0x9FFF}, {0x1F300, 0x1F64F}, {0x10400, 0x1044F}};
    static const QString punctuation = QStringLiteral(" %-_.~:#?&+=,;!'()[]@$");
    QStringList segments;
    // The upper bound of bounded() is excluded: 1 to 4 segments here, 1 to 8 characters each
    // below. The loop tests the number of accepted segments, so a rejected one is drawn again.
    const int count = rng.bounded(1, 5);
    while (segments.size() < count) {
        QString segment;
        const int length = rng.bounded(1, 9);
        for (int i = 0; i < length; ++i) {
            // About one character in four is punctuation, which keeps escapes and reserved URI
            // characters frequent even in short segments.
            if (rng.bounded(4) == 0) {
                segment += punctuation.at(rng.bounded(int(punctuation.size())));
            } else {
                // The range is drawn before the character, so the ten digits come up as often as
                // the thousands of characters from 0x4E00 on.
                const auto &r = ranges.at(rng.bounded(int(ranges.size())));
                // The 1 is added because bounded() excludes its limit: 'z' - 'a' + 1 is 26, which
                // gives offsets 0 to 25 and so reaches 'z'.
                const char32_t c = r.first + rng.bounded(quint32(r.second - r.first + 1));
                segment += QString::fromUcs4(&c, 1);
            }
        }
        // Path cleaning would resolve "." and "..", and the handle's path would then differ from
        // the input that uriRoundTripAgainstPython() compares it with.
        if (segment != QLatin1String(".") && segment != QLatin1String(".."))
            segments << segment;
    }
    QString path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    // fromLocalPath() trims the blanks around its input, so a final blank would be lost. The start
    // needs no such care because the path begins with a slash.
    if (path.endsWith(QLatin1Char(' ')))
        path += QLatin1Char('z');
    return path;
}

} // namespace

// Lets parseSuccess_data() use a whole handle as a column.
Q_DECLARE_METATYPE(WorkspaceHandle)

class TestWorkspaceHandle : public QObject
{
    Q_OBJECT
private slots:
    // Each row pins the exact message along with the code, because several different failures
    // share the code invalid_uri.
    void parseErrors_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString required = QStringLiteral("Workspace path is required");
        const QString unc = QStringLiteral("UNC paths are not supported");
        const QString scheme = QStringLiteral("Unsupported workspace URI scheme");
        const QString sshForm = QStringLiteral("SSH workspace URI must be ssh+<host>:///<path>");
        const QString badHost = QStringLiteral("SSH workspace URI has an invalid host");
        const QString missing = QStringLiteral("Workspace URI is missing a path");
        // Row numbers as in the table of parse failures.
        QTest::newRow("1 empty") << "" << "invalid_path" << required;
        // The input is trimmed first, so blanks alone end in the same error as no input.
        QTest::newRow("1 blanks") << " \t " << "invalid_path" << required;
        QTest::newRow("2 UNC share") << "//server/share" << "unsupported_path" << unc;
        QTest::newRow("3 unknown scheme") << "file://x/y" << "invalid_uri" << scheme;
        // A "://" anywhere in the input makes it a URI. What stands before it here, "/home/a", is
        // no known scheme, so the input is not taken as a plain folder path.
        QTest::newRow("3 plain path holding ://") << "/home/a://b" << "invalid_uri" << scheme;
        QTest::newRow("5 ssh+ without a host") << "ssh+:///x" << "invalid_uri" << sshForm;
        QTest::newRow("5 ssh+ without a colon") << "ssh+devbox/x" << "invalid_uri" << sshForm;
        QTest::newRow("6 host with a slash") << "ssh+a/b:///x" << "invalid_uri" << badHost;
        QTest::newRow("6 blank host") << "ssh+ :///x" << "invalid_uri" << badHost;
        QTest::newRow("7 // without a path") << "local://" << "invalid_uri" << missing;
        // After "//" comes an authority up to the next slash. "srv" has no slash behind it, so it
        // is read as an authority and no path is left.
        QTest::newRow("7 ssh // without a path") << "ssh+devbox://srv" << "invalid_uri" << missing;
        QTest::newRow("8 nothing after the scheme") << "local:" << "invalid_uri" << missing;
        QTest::newRow("8 nothing after the ssh host") << "ssh+devbox:" << "invalid_uri" << missing;
        // "machine" stands where the authority goes, and a local workspace has no host to put
        // there.
        QTest::newRow("9 local authority") << "local://machine/x" << "invalid_uri"
                                           << "local URIs cannot have an authority";
        // The host already stands after "ssh+", so a second one between the slashes is refused
        // instead of one of them being picked.
        QTest::newRow("10 ssh authority") << "ssh+devbox://other/x" << "invalid_uri"
                                          << "SSH workspace URI must use ssh+<host>:///<path>";
        const QString percent = QStringLiteral("Malformed percent-encoding in workspace URI");
        QTest::newRow("11 one digit") << "local:///a%2" << "invalid_uri" << percent;
        QTest::newRow("11 not hex") << "local:///a%zz" << "invalid_uri" << percent;
        QTest::newRow("11 bare percent") << "local:///a%" << "invalid_uri" << percent;
        const QString empty = QStringLiteral("Workspace URI has an empty path");
        QTest::newRow("12 dot") << "local:." << "invalid_uri" << empty;
        // "a/.." cleans to ".", which counts as an empty path just as a literal "." does.
        QTest::newRow("12 back to dot") << "local:a/.." << "invalid_uri" << empty;
        // The escapes decode to two blanks, so emptiness has to be judged after decoding.
        QTest::newRow("12 decoded blanks") << "local:%20%20" << "invalid_uri" << empty;
        // "%2F%2F" decodes to "//", so the share becomes visible after decoding and has to be
        // looked for again there. The code is unsupported_path, as for a plain "//server/share".
        QTest::newRow("13 decoded UNC share") << "local:%2F%2Fserver/share" << "unsupported_path" << unc;
        // The first two slashes introduce an empty authority. The remaining path is
        // "//server/share", again a share.
        QTest::newRow("13 UNC after the slashes") << "local:////server/share" << "unsupported_path" << unc;
        // Ruling on SSH hosts an ssh command line could misread.
        QTest::newRow("6 host looking like an option") << "ssh+-oProxyCommand=x:///p" << "invalid_uri"
                                                       << badHost;
        // A blank inside the host is refused, whereas blanks around it are trimmed, as the row
        // "ssh host with blanks around" in parseSuccess_data() shows.
        QTest::newRow("6 host with a blank") << "ssh+dev box:///p" << "invalid_uri" << badHost;
        QTest::newRow("6 host with a tab") << "ssh+dev\tbox:///p" << "invalid_uri" << badHost;
        // The literal is split because a \x escape takes in every hex digit that follows. Written
        // in one piece, the "b" of "box" would become part of the character code.
        QTest::newRow("6 host with a control character")
            << QStringLiteral("ssh+dev\x01") + QStringLiteral("box:///p") << "invalid_uri" << badHost;
    }

    void parseErrors()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QString gotCode, gotMessage;
        const WorkspaceHandle h = WorkspaceHandle::parse(input, &gotCode, &gotMessage);
        QCOMPARE(gotCode, code);
        QCOMPARE(gotMessage, message);
        QVERIFY(h.isEmpty());
        QVERIFY(!h.isValid());
        // Null outputs are allowed.
        QVERIFY(WorkspaceHandle::parse(input, nullptr, nullptr).isEmpty());
    }

    // The uri column holds the canonical form. Different spellings of one folder, such as a
    // trailing slash or a capital scheme, have to end in the same URI.
    void parseSuccess_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<WorkspaceHandle>("handle");
        QTest::addColumn<QString>("uri");
        QTest::newRow("trailing slash cleaned") << "/home/ana/proj/" << local("/home/ana/proj")
                                                << "local:///home/ana/proj";
        QTest::newRow("blanks around") << "  /home/ana/proj  " << local("/home/ana/proj")
                                       << "local:///home/ana/proj";
        QTest::newRow("LOCAL in capitals") << "LOCAL:///home/ana/proj" << local("/home/ana/proj")
                                           << "local:///home/ana/proj";
        QTest::newRow("local:/ form") << "local:/home/ana/proj" << local("/home/ana/proj")
                                      << "local:///home/ana/proj";
        QTest::newRow("the root") << "local:///" << local("/") << "local:///";
        // The handle keeps the relative "x", but its URI has a slash in front. The two therefore
        // do not name the same path, which is why parseSuccess() makes no full round trip.
        QTest::newRow("relative local") << "local:x" << local("x") << "local:///x";
        QTest::newRow("relative plain path") << "proj/./src" << local("proj/src") << "local:///proj/src";
        // An escaped slash becomes a real separator. The URI is built from the decoded path, so
        // the escape does not come back.
        QTest::newRow("encoded slash") << "local:///a%2Fb" << local("/a/b") << "local:///a/b";
        QTest::newRow("encoded blank and accent") << "local:///My%20Project/%C3%A9"
                                                  << local(QStringLiteral("/My Project/\u00e9"))
                                                  << "local:///My%20Project/%C3%A9";
        // Escapes are written anew from the decoded character, in capitals: %c3%a9 becomes é and
        // then %C3%A9.
        QTest::newRow("lower-case escapes") << "local:///a%c3%a9" << local(QStringLiteral("/a\u00e9"))
                                            << "local:///a%C3%A9";
        QTest::newRow("ssh") << "ssh+devbox:///srv/app" << ssh("devbox", "/srv/app")
                             << "ssh+devbox:///srv/app";
        // Case is ignored in the "ssh+" prefix and written back in lower case, but the host is
        // kept as typed.
        QTest::newRow("ssh host keeps its case") << "SSH+DevBox:///srv/app" << ssh("DevBox", "/srv/app")
                                                 << "ssh+DevBox:///srv/app";
        QTest::newRow("ssh user and host") << "ssh+ana@devbox:///p" << ssh("ana@devbox", "/p")
                                           << "ssh+ana@devbox:///p";
        QTest::newRow("ssh host with blanks around") << "ssh+ devbox :///p" << ssh("devbox", "/p")
                                                     << "ssh+devbox:///p";
        QTest::newRow("ssh single slash") << "ssh+devbox:/srv/x" << ssh("devbox", "/srv/x")
                                          << "ssh+devbox:///srv/x";
        // Two leading slashes alone do not make a share: with "?" in place of a server name the
        // path is cleaned to "/?/x". The "?" is escaped as %3F because it would otherwise start a
        // query.
        QTest::newRow("question mark prefix is no share") << "//?/x" << local("/?/x") << "local:///%3F/x";
    }

    void parseSuccess()
    {
        QFETCH(QString, input);
        QFETCH(WorkspaceHandle, handle);
        QFETCH(QString, uri);
        // The filled strings show that a successful parse does not write to its outputs, not even
        // to clear them.
        QString code = QStringLiteral("untouched"), message = QStringLiteral("untouched");
        const WorkspaceHandle h = WorkspaceHandle::parse(input, &code, &message);
        QVERIFY(h.isValid());
        // Comparing field by field before using operator== lets a failure name the field that
        // differs.
        QCOMPARE(h.scheme, handle.scheme);
        QCOMPARE(h.authority, handle.authority);
        QCOMPARE(h.path, handle.path);
        QVERIFY(h == handle);
        QCOMPARE(h.uri(), uri);
        QCOMPARE(code, QStringLiteral("untouched"));
        QCOMPARE(message, QStringLiteral("untouched"));
        QCOMPARE(WorkspaceHandle::parse(h.uri()).path.startsWith(QLatin1Char('/')), true);
    }

    void accessors()
    {
        const WorkspaceHandle root = WorkspaceHandle::parse(QStringLiteral("local:///"));
        // The root has no last segment, so the slash itself serves as its name.
        QCOMPARE(root.folderName(), QStringLiteral("/"));
        const WorkspaceHandle proj = WorkspaceHandle::parse(QStringLiteral("/home/ana/proj/"));
        QCOMPARE(proj.folderName(), QStringLiteral("proj"));
        QCOMPARE(proj.displayPath(), QStringLiteral("/home/ana/proj"));
        QVERIFY(proj.isLocal());
        QVERIFY(!proj.isSsh());
        QCOMPARE(proj.schemeString(), QStringLiteral("local"));

        const WorkspaceHandle remote = WorkspaceHandle::parse(QStringLiteral("ssh+devbox:///srv/my app"));
        QVERIFY(remote.isSsh());
        QCOMPARE(remote.schemeString(), QStringLiteral("ssh"));
        // A remote handle is displayed as its whole URI, escapes included, so that the host can be
        // seen. The folder name stays decoded.
        QCOMPARE(remote.displayPath(), QStringLiteral("ssh+devbox:///srv/my%20app"));
        QCOMPARE(remote.folderName(), QStringLiteral("my app"));
        // Equality respects the case of the host, so devbox and DevBox are two workspaces.
        QVERIFY(remote != WorkspaceHandle::parse(QStringLiteral("ssh+DevBox:///srv/my app")));

        const WorkspaceHandle none;
        QVERIFY(none.isEmpty());
        QVERIFY(!none.isValid());
        QVERIFY(none.uri().isEmpty());
        QVERIFY(none.displayPath().isEmpty());
        QVERIFY(none.folderName().isEmpty());
        QVERIFY(workspaceSchemeToString(WorkspaceScheme::None).isNull());
        // A value outside the named schemes gives a null string, just as None does.
        QVERIFY(workspaceSchemeToString(WorkspaceScheme(7)).isNull());

        // A host of nothing but blanks counts as no host, even in a handle that did not come from
        // parse().
        WorkspaceHandle blankHost = ssh(QStringLiteral("  "), QStringLiteral("/x"));
        QVERIFY(!blankHost.isValid());
        // A local handle with a host is invalid, and uri() gives an empty string for it instead of
        // dropping the host without notice.
        WorkspaceHandle localWithHost = local(QStringLiteral("/x"));
        localWithHost.authority = QStringLiteral("h");
        QVERIFY(!localWithHost.isValid());
        QVERIFY(localWithHost.uri().isEmpty());
    }

    void fromLocalPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("path"); // empty: no handle
        QTest::newRow("cleaned") << " /a//b/./c/ " << "/a/b/c";
        // The path is cleaned as text and not made absolute, so the result does not depend on the
        // current directory.
        QTest::newRow("relative kept relative") << "a/../b" << "b";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("UNC") << "//srv/share" << "";
    }

    void fromLocalPath()
    {
        QFETCH(QString, input);
        QFETCH(QString, path);
        const WorkspaceHandle h = WorkspaceHandle::fromLocalPath(input);
        QCOMPARE(h.isValid(), !path.isEmpty());
        // A refused input has to leave the path empty too, so one column serves both outcomes.
        QCOMPARE(h.path, path);
    }

    void resolveOpenInput_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code"); // empty: success
        QTest::addColumn<QString>("resolved");
        QTest::newRow("path alone") << "" << "/a" << "" << "local:///a";
        // A path of nothing but blanks counts as not given and so cannot conflict with the URI.
        QTest::newRow("uri alone") << " ssh+box:///a " << "  " << "" << "ssh+box:///a";
        QTest::newRow("both agree") << "local:///a/" << "/a" << "" << "local:///a";
        QTest::newRow("conflicting identities") << "local:///a" << "/b"
                                                << "conflicting_workspace_identity" << "";
        QTest::newRow("both empty") << " " << "" << "invalid_path" << "";
        // A URI that cannot be parsed ends the call, even though the path beside it is good. The
        // next row shows the same the other way round.
        QTest::newRow("bad uri passes its error") << "bogus://x" << "/a" << "invalid_uri" << "";
        QTest::newRow("bad path passes its error") << "local:///a" << "//s/x" << "unsupported_path" << "";
    }

    void resolveOpenInput()
    {
        QFETCH(QString, uri);
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QString, resolved);
        WorkspaceHandle h;
        QString gotCode, gotMessage;
        const bool ok = WorkspaceHandle::resolveOpenInput(uri, path, &h, &gotCode, &gotMessage);
        QCOMPARE(ok, code.isEmpty());
        QCOMPARE(gotCode, code);
        // After a failure the handle has to be still empty, so its URI equals the empty resolved
        // column.
        QCOMPARE(h.uri(), resolved);
        if (code == QLatin1String("conflicting_workspace_identity"))
            QCOMPARE(gotMessage, QStringLiteral("uri and path refer to different workspaces"));
        if (ok)
            QVERIFY(gotMessage.isNull());
    }

    void migrateRecentList()
    {
        QCOMPARE(WorkspaceHandle::migrateRecentList({QStringLiteral("/a"), QStringLiteral("local:///a"),
                                                     QStringLiteral("bogus://x"), QStringLiteral("/b")}),
                 (QStringList{QStringLiteral("local:///a"), QStringLiteral("local:///b")}));
        QVERIFY(WorkspaceHandle::migrateRecentList({}).isEmpty());
    }

    // The encoding matches Python's urllib.parse.quote(path, safe="/:"), and every URI
    // parses back to the same handle.
    void uriRoundTripAgainstPython()
    {
        // The fixed seed gives the same 200 paths on every run, so a failure can be repeated.
        QRandomGenerator rng(20240611);
        QList<WorkspaceHandle> handles;
        QJsonArray paths;
        for (int i = 0; i < 200; ++i) {
            const QString path = randomPath(rng);
            const WorkspaceHandle h = WorkspaceHandle::fromLocalPath(path);
            // The path must come through unchanged, or Python would be quoting a different string
            // from the one the handle holds. randomPath() avoids whatever trimming or cleaning
            // would alter.
            QVERIFY2(h.path == path, qPrintable(path));
            handles << h;
            paths.append(path);
        }
        // quote() leaves letters, digits, "_.-~" and the given "/:" alone and escapes the UTF-8
        // bytes of the rest in capitals, so é becomes %C3%A9.
        const char *script =
            "import json, sys, urllib.parse\n"
            "paths = json.load(sys.stdin)\n"
            "json.dump([urllib.parse.quote(p, safe='/:') for p in paths], sys.stdout)\n";
        // One process quotes all the paths. They go in as JSON on standard input, so blanks,
        // quotes and "$" need no shell escaping.
        const TestSupport::ProcessResult r = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)},
            QJsonDocument(paths).toJson(QJsonDocument::Compact));
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonArray quoted = QJsonDocument::fromJson(r.out).array();
        // Output that is not a JSON array would parse to an empty one. The check catches that
        // before the loop pairs the two lists by index.
        QCOMPARE(quoted.size(), handles.size());
        for (int i = 0; i < handles.size(); ++i) {
            const WorkspaceHandle &h = handles.at(i);
            QCOMPARE(h.uri(), QStringLiteral("local://") + quoted.at(i).toString());
            QString code;
            const WorkspaceHandle back = WorkspaceHandle::parse(h.uri(), &code);
            QVERIFY2(back == h, qPrintable(h.path + QStringLiteral(" ") + code));
        }
    }
};

QTEST_MAIN(TestWorkspaceHandle)
#include "tst_workspace_handle.moc"
