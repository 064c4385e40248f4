// The release feed: reading it, choosing the release and its package, versions, the
// checksum line, and the service's states and checks against a loopback feed.
#include "UpdateTestKit.h"

#include "account/UpdateService.h"
#include "settings/AppSettings.h"
#include "support/FakeWebServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace UpdateTestKit;

namespace {

// Used for the route, for the expected request target with its query, and for the asset address
// built from release and asset numbers.
const QString kFeedPath = QStringLiteral("/api/v1/repos/vorlix/vorlix-setup/releases");

// Handles arrays and objects only. Any other value would turn into an empty object, so the rows
// for a JSON string and a JSON number give their bytes directly.
QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// A service whose state a test sets, for the labels.
class StatedService : public UpdateService
{
public:
    // Works without settings or a parent, because the labels depend only on the two overridden
    // getters.
    StatedService() : UpdateService(nullptr, nullptr) {}
    State forced = Idle;
    // menuLabel() and canCheck() have to go through these virtual getters and not read the base
    // class's own members, or the forced state would have no effect.
    State state() const override { return forced; }
    QString availableVersion() const override { return QStringLiteral("9.9.9"); }
};

} // namespace

class TestUpdateFeed : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The server has to be listening before the data functions run, since parse_data() builds
        // expected addresses from its URL. The origin is static and no test here changes it, so
        // setting it once is enough.
        QString error;
        QVERIFY2(m_web.start(&error), qPrintable(error));
        UpdateService::setReleasesOrigin(QUrl(m_web.url(QString()).chopped(0)));
    }
    void init()
    {
        m_dir = std::make_unique<TestSupport::TempWorkspace>();
        // Set before AppSettings is constructed, so each row starts with its own empty settings
        // file.
        qputenv("VORLIX_SETTINGS_INI", m_dir->path(QStringLiteral("settings.ini")).toUtf8());
        m_settings = std::make_unique<AppSettings>();
        m_web.clearLog();
    }
    void cleanup()
    {
        // Destroys the settings while their folder still exists, then removes the folder.
        m_settings.reset();
        qunsetenv("VORLIX_SETTINGS_INI");
        m_dir.reset();
    }

    void parse_data()
    {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QByteArray>("feed");
        // An empty version doubles as the expected failure. The error column is compared in both
        // cases, so a successful parse also has to leave the message empty.
        QTest::addColumn<QString>("version"); // empty: the parse fails
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        const QString deb = QStringLiteral("vorlix_2.1.0_amd64.deb");
        const QJsonArray good{asset(deb, "https://dl/a.deb")};
        // The feed may be one release object instead of a list. The leading "v" of the tag is
        // dropped from the version.
        QTest::newRow("single object") << "stable" << json(release("v2.1.0", good)) << "2.1.0" << deb
                                       << "https://dl/a.deb" << "";
        // Valid JSON that is neither an object nor a list gets its own message, different from
        // that for a feed without a package.
        QTest::newRow("JSON string") << "stable" << QByteArray("\"x\"") << "" << "" << ""
                                     << "Release feed returned unexpected JSON.";
        QTest::newRow("JSON number") << "stable" << QByteArray("42") << "" << "" << ""
                                     << "Release feed returned unexpected JSON.";
        // The prerelease is newer and listed first, so the two rows below differ only in the
        // track: stable passes over it to 2.1.0, prerelease takes 3.0.0.
        const QJsonArray preFirst{release("v3.0.0", good, {}, true), release("v2.1.0", good)};
        QTest::newRow("stable skips a prerelease") << "stable" << json(preFirst) << "2.1.0" << deb
                                                   << "https://dl/a.deb" << "";
        QTest::newRow("prerelease takes it") << "prerelease" << json(preFirst) << "3.0.0" << deb
                                             << "https://dl/a.deb" << "";
        // A draft is passed over even on the prerelease track, although it is the first and
        // highest version.
        const QJsonArray draftFirst{release("v4.0.0", good, {}, false, true), release("v3.0.0", good, {}, true)};
        QTest::newRow("prerelease skips a draft") << "prerelease" << json(draftFirst) << "3.0.0" << deb
                                                  << "https://dl/a.deb" << "";
        // With an empty tag, the version is taken from the release's name and loses its "v" in the
        // same way.
        QJsonObject tagless = release("", good);
        tagless["name"] = "v2.2.0";
        QTest::newRow("version from the name") << "stable" << json(QJsonArray{tagless}) << "2.2.0" << deb
                                               << "https://dl/a.deb" << "";
        // With neither tag nor name there is no version to compare, so the search moves on to the
        // next release instead of failing.
        QJsonObject nameless = release("", good);
        nameless["name"] = "";
        QTest::newRow("no version is skipped") << "stable" << json(QJsonArray{nameless, release("v2.0.1", good)})
                                               << "2.0.1" << deb << "https://dl/a.deb" << "";
        // The asset listed first scores 60 and the second 70, so the choice follows the score and
        // not the order.
        const QJsonArray scored{asset("other_amd64.deb", "https://dl/o.deb"), asset(deb, "https://dl/v.deb")};
        QTest::newRow("higher score wins") << "stable" << json(release("v2.1.0", scored)) << "2.1.0" << deb
                                           << "https://dl/v.deb" << "";
        // Both names score 60, as amd64 and x86_64 count alike. A later asset has to score
        // strictly higher to replace an earlier one.
        const QJsonArray tie{asset("a_amd64.deb", "https://dl/1.deb"), asset("b_x86_64.deb", "https://dl/2.deb")};
        QTest::newRow("tie gives the first") << "stable" << json(release("v2.1.0", tie)) << "2.1.0"
                                             << "a_amd64.deb" << "https://dl/1.deb" << "";
        // With no address of its own, the asset gets one built from the origin and its uuid.
        QJsonObject byUuid = asset(deb, "");
        byUuid["uuid"] = "u-1";
        QTest::newRow("attachment address") << "stable" << json(release("v2.1.0", QJsonArray{byUuid})) << "2.1.0"
                                            << deb << m_web.url("/attachments/u-1") << "";
        // Without an address or a uuid, the address is built from the numbers of the release and
        // the asset, here 5 and 9.
        QTest::newRow("asset API address") << "stable" << json(release("v2.1.0", QJsonArray{asset(deb, "")}))
                                           << "2.1.0" << deb
                                           << m_web.url(kFeedPath + "/5/assets/9") << "";
        // An asset number of 0 counts as none, so nothing is left to build an address from and the
        // asset is unusable despite its good name.
        QJsonObject nowhere = asset(deb, "");
        nowhere["id"] = 0;
        // The same message covers every way of finding no usable package. It includes the releases
        // page under the current origin, so it depends on the server's port.
        const QString missing = "No published Linux .deb found on the release feed. Publish an amd64 .deb to "
                                + m_web.url("/vorlix/vorlix-setup/releases");
        QTest::newRow("no address") << "stable" << json(release("v2.1.0", QJsonArray{nowhere})) << "" << "" << ""
                                    << missing;
        const QJsonArray wrong{asset("vorlix_2.1.0_arm64.deb", "https://dl/arm.deb"), asset("notes.txt", "https://dl/n")};
        QTest::newRow("no package") << "stable" << json(release("v2.1.0", wrong)) << "" << "" << "" << missing;
        // The part after the slash is only ".deb". Judging the whole string by its ending and the
        // word amd64 would wrongly accept it.
        QTest::newRow("a folder and a bare suffix")
            << "stable" << json(release("v2.1.0", QJsonArray{asset("vorlix_2.1.0_amd64/.deb", "https://dl/s.deb")}))
            << "" << "" << "" << missing;
        // Even a good file name is refused when a folder stands before it: the name is not cut
        // down to its last part.
        QTest::newRow("a name in a folder")
            << "stable" << json(release("v2.1.0", QJsonArray{asset("dist/vorlix_2.1.0_amd64.deb", "https://dl/d.deb")}))
            << "" << "" << "" << missing;
        const QJsonArray symbolsOnly{asset("vorlix-dbgsym_2.1.0_amd64.deb", "https://dl/sym.deb"),
                                     asset("vorlix-2.1.0-i686.deb", "https://dl/i686.deb"),
                                     asset("vorlix-2.1.0-src.deb", "https://dl/src.deb")};
        QTest::newRow("debug symbols, another architecture and sources only")
            << "stable" << json(release("v2.1.0", symbolsOnly)) << "" << "" << "" << missing;
        // The first two assets are refused outright and not just ranked lower, so the third is
        // chosen although its hyphenated name earns less than vorlix_ naming would.
        const QJsonArray symbolsFirst{asset("vorlix-dbgsym_2.1.0_amd64.deb", "https://dl/sym.deb"),
                                      asset("vorlix-2.1.0-aarch64.deb", "https://dl/arm.deb"),
                                      asset("vorlix-2.1.0-x86_64.deb", "https://dl/x.deb")};
        QTest::newRow("the program after its debug symbols")
            << "stable" << json(release("v2.1.0", symbolsFirst)) << "2.1.0" << "vorlix-2.1.0-x86_64.deb"
            << "https://dl/x.deb" << "";
        QTest::newRow("a foreign architecture only")
            << "stable" << json(release("v2.1.0", QJsonArray{asset("vorlix_2.1.0_riscv64.deb", "https://dl/r.deb")}))
            << "" << "" << "" << missing;
        // The asset name becomes a file name in the cache folder, so a name with a parent folder
        // and a space is refused.
        QTest::newRow("a name that is no file name")
            << "stable" << json(release("v2.1.0", QJsonArray{asset("../x/vorlix 2_amd64.deb", "https://dl/x")}))
            << "" << "" << "" << missing;
        // The name is acceptable here and in the next row. The address's scheme is what rules the
        // asset out.
        QTest::newRow("file address")
            << "stable" << json(release("v2.1.0", QJsonArray{asset(deb, "file:///tmp/" + deb)})) << "" << ""
            << "" << missing;
        // Plain HTTP is refused for a remote host, while the attachment rows above accept
        // addresses on the loopback server.
        QTest::newRow("remote http address")
            << "stable" << json(release("v2.1.0", QJsonArray{asset(deb, "http://dl.example.org/a.deb")})) << ""
            << "" << "" << missing;
        // A refused address drops only that release: 2.2.0 has no usable package, so the older
        // 2.1.0 is returned instead of an error.
        QTest::newRow("file address, older release over https")
            << "stable"
            << json(QJsonArray{release("v2.2.0", QJsonArray{asset(deb, "file:///tmp/" + deb)}), release("v2.1.0", good)})
            << "2.1.0" << deb << "https://dl/a.deb" << "";
    }
    void parse()
    {
        QFETCH(QString, track);
        QFETCH(QByteArray, feed);
        QFETCH(QString, version);
        QFETCH(QString, asset);
        QFETCH(QString, url);
        QFETCH(QString, error);
        // The track is stored before the parse, which picks the release according to it.
        m_settings->setPreference(QStringLiteral("update_release_track"), track);
        UpdateService service(m_settings.get(), nullptr);
        UpdateService::ReleaseInfo info;
        QString why;
        // The return value, the message and the filled fields have to agree. On failure the fields
        // are not looked at, so callers should not rely on them then.
        QCOMPARE(service.parseLatestRelease(feed, &info, &why), !version.isEmpty());
        QCOMPARE(why, error);
        if (version.isEmpty())
            return;
        QCOMPARE(info.version, version);
        QCOMPARE(info.assetName, asset);
        QCOMPARE(info.downloadUrl, url);
    }

    void scores_data()
    {
        QTest::addColumn<QString>("name");
        // The expected totals add up as 10 for any acceptable .deb, 10 more for vorlix_ naming and
        // 50 more for amd64 under any of its spellings. So vorlix_2.1.0_amd64.deb gives 10 + 10 +
        // 50 = 70, and other_amd64.deb gives 60.
        QTest::addColumn<int>("score");
        // Upper and lower case are treated alike, for the program's name as well as the
        // architecture.
        QTest::newRow("ours, amd64") << "Vorlix_2.1.0_AMD64.deb" << 70;
        QTest::newRow("amd64") << "other_amd64.deb" << 60;
        QTest::newRow("ours") << "vorlix_2.1.0.deb" << 20;
        QTest::newRow("plain") << "x.deb" << 10;
        // A score of -1 is a refusal, not a low rank: such a package is not chosen even when it is
        // the only one.
        QTest::newRow("arm64") << "vorlix_2.1.0_arm64.deb" << -1;
        QTest::newRow("i386") << "vorlix_i386.deb" << -1;
        QTest::newRow("not a deb") << "notes.txt" << -1;
        // A package for all architectures is acceptable but earns nothing for amd64, so a real
        // amd64 build is preferred to it.
        QTest::newRow("ours, for every architecture") << "vorlix_2.1.0_all.deb" << 20;
        QTest::newRow("x86_64") << "vorlix_2.1.0_x86_64.deb" << 70;
        // In Debian naming the architecture is the last field. "alpha" and "arm" inside the
        // version field therefore do not make the package foreign, though both are architectures
        // in the list further down.
        QTest::newRow("a word of an architecture in the version") << "vorlix_2.1.0~alpha1+arm_amd64.deb" << 70;
        QTest::newRow("folder in the name") << "dist/vorlix_2.1.0_amd64.deb" << -1;
        QTest::newRow("folder and a bare suffix") << "vorlix_3.2.0_amd64/.deb" << -1;
        QTest::newRow("backslash folder") << "dist\\vorlix_2.1.0_amd64.deb" << -1;
        QTest::newRow("a bare suffix") << ".deb" << -1;
        // The last field has to be exactly an accepted architecture. Ending in amd64 is not
        // enough.
        QTest::newRow("multi-word architecture") << "vorlix_2.1.0_musl-linux-amd64.deb" << -1;
        QTest::newRow("architecture as a word of another name") << "vorlix-2.1.0-ppc64el.deb" << -1;
        // Upstream spellings of architectures, in names that are not Debian's.
        QTest::newRow("i686") << "vorlix-3.2.0-i686.deb" << -1;
        QTest::newRow("i686, Debian naming") << "vorlix_3.2.0_i686.deb" << -1;
        QTest::newRow("i586") << "vorlix-3.2.0-linux-i586.deb" << -1;
        QTest::newRow("x86") << "vorlix-3.2.0-x86.deb" << -1;
        // Scores 60 and not 70, because the name has a hyphen after "vorlix" and misses the 10 for
        // vorlix_ naming.
        QTest::newRow("x86_64, upstream naming") << "vorlix-3.2.0-x86_64.deb" << 60;
        // "x86" alone means a 32-bit build and is refused in the row for x86, so "x86-64" has to
        // be recognised as a pair before its parts are judged separately.
        QTest::newRow("x86-64") << "vorlix-3.2.0-linux-x86-64.deb" << 60;
        QTest::newRow("x64") << "vorlix-3.2.0-x64.deb" << 60;
        QTest::newRow("aarch64") << "vorlix-3.2.0-aarch64.deb" << -1;
        QTest::newRow("aarch64, Debian naming") << "vorlix_3.2.0_aarch64.deb" << -1;
        QTest::newRow("armv7l") << "vorlix-3.2.0-armv7l.deb" << -1;
        QTest::newRow("ppc64le") << "vorlix-3.2.0-ppc64le.deb" << -1;
        // Debug symbols and sources are never the program.
        QTest::newRow("dbgsym") << "vorlix-dbgsym_3.2.0_amd64.deb" << -1;
        QTest::newRow("dbg") << "vorlix-dbg_3.2.0_amd64.deb" << -1;
        QTest::newRow("debuginfo") << "vorlix-3.2.0-debuginfo-x86_64.deb" << -1;
        QTest::newRow("source, Debian naming") << "vorlix_3.2.0_source.deb" << -1;
        QTest::newRow("src") << "vorlix-3.2.0-src.deb" << -1;
        QTest::newRow("source package name") << "vorlix-source_3.2.0_all.deb" << -1;
        QTest::newRow("debug build") << "vorlix-3.2.0-amd64-debug.deb" << -1;
        // Unlike architecture words, a debug marker counts inside the version field too. The musl
        // row in Debian naming below follows the same rule.
        QTest::newRow("debug build, Debian naming") << "vorlix_3.2.0-debug_amd64.deb" << -1;
        // Builds for another word size, system or C library.
        QTest::newRow("32bit") << "vorlix-3.2.0-32bit.deb" << -1;
        // A marker for another word size outweighs the amd64 in the same name.
        QTest::newRow("32-bit beside amd64") << "vorlix-3.2.0-linux-32-bit-amd64.deb" << -1;
        QTest::newRow("win64") << "vorlix-3.2.0-win64.deb" << -1;
        // Refused, although the Debian word for the same idea, "all", is accepted.
        QTest::newRow("noarch") << "vorlix-3.2.0.noarch.deb" << -1;
        QTest::newRow("musl") << "vorlix-3.2.0-musl-x86_64.deb" << -1;
        QTest::newRow("musl, Debian naming") << "vorlix_3.2.0+musl_amd64.deb" << -1;
        QTest::newRow("universal") << "vorlix-3.2.0-universal.deb" << -1;
        QTest::newRow("macos") << "vorlix-3.2.0-macos-x64.deb" << -1;
        // The last field is amd64, but a foreign architecture in the package name still rules it
        // out. Compare the row with "alpha" and "arm", where those words stand in the version.
        QTest::newRow("architecture in the package name") << "vorlix-armel_3.2.0_amd64.deb" << -1;
        // Every single-word Debian architecture but amd64, in Debian's file naming.
        for (const char *arch :
             {"armhf", "armel", "mipsn32", "mipsn32el", "mipsn32r6", "mipsn32r6el", "mips64", "mips64el",
              "mips64r6", "mips64r6el", "powerpcspe", "x32", "arm64ilp32", "alpha", "arc", "armeb", "arm",
              "arm64", "avr32", "hppa", "loong64", "i386", "ia64", "m32r", "m68k", "mips", "mipsel", "mipsr6",
              "mipsr6el", "nios2", "or1k", "powerpc", "powerpcel", "ppc64", "ppc64el", "riscv64", "s390",
              "s390x", "sh3", "sh3eb", "sh4", "sh4eb", "sparc", "sparc64", "tilegx"})
            QTest::addRow("foreign %s", arch) << QStringLiteral("vorlix_2.1.0_%1.deb").arg(QLatin1String(arch)) << -1;
    }
    void scores()
    {
        QFETCH(QString, name);
        QFETCH(int, score);
        QCOMPARE(UpdateService::installerAssetScore(name), score);
        // The picker is given this single name, so it has to return it for any score from 0 up and
        // an empty string for a refusal.
        QCOMPARE(UpdateService::pickInstallerAssetName(name), score >= 0 ? name : QString());
    }

    void versions_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        // Runs of digits are compared as numbers: 10 is greater than 9, although "1" sorts before
        // "9" as text.
        QTest::newRow("v1.10.0 > 1.9.9") << "v1.10.0" << "1.9.9" << true;
        QTest::newRow("1.9.9 < v1.10.0") << "1.9.9" << "v1.10.0" << false;
        // Missing parts are not filled with zeros. 1.2 and 1.2.0 are different versions and the
        // shorter is older, as the row below confirms from the other side.
        QTest::newRow("1.2 < 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.2.0 > 1.2") << "1.2.0" << "1.2" << true;
        // What follows the hyphen is a Debian revision, and having one ranks above having none. So
        // "-beta" makes a version newer, unlike the "~rc1" in the next rows.
        QTest::newRow("revision beta > none") << "1.2.0-beta" << "1.2.0" << true;
        // A tilde sorts before everything, even the end of the text, so 3.2.0~rc1 comes before
        // 3.2.0.
        QTest::newRow("3.2.0 > 3.2.0~rc1") << "3.2.0" << "3.2.0~rc1" << true;
        QTest::newRow("3.2.0~rc1 < 3.2.0") << "3.2.0~rc1" << "3.2.0" << false;
        // The epoch is compared first: 1 against the implied 0 settles it, and 0.1 is never
        // weighed against 9.9.
        QTest::newRow("epoch wins") << "1:0.1" << "9.9" << true;
        // Both numbers are beyond 32 bits. A conversion that gives 0 on overflow would call them
        // equal and miss the update.
        QTest::newRow("past the int range") << "3.4294967297" << "3.4294967296" << true;
        QTest::newRow("V2 > 1.99") << "V2" << "1.99" << true;
        // The digits end at "r", so 3 is compared with 2 and decides before "rc1" is reached.
        QTest::newRow("3rc1 counts as 3") << "1.3rc1" << "1.2" << true;
    }
    void versions()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(UpdateService::isVersionNewer(candidate, current), newer);
    }

    // 200 pairs of generated Debian versions, each compared by dpkg itself.
    void versionsAgainstDpkg()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg")).isEmpty())
            QSKIP("dpkg is not installed");
        // A fixed seed makes the pairs repeat from run to run, so a reported difference can be
        // reproduced.
        quint32 seed = 20261217;
        // A linear congruential generator on unsigned arithmetic, where overflow wraps by
        // definition. The upper 16 bits are used because the low bits of such a generator repeat
        // quickly. The result lies in 0 to n - 1, so n has to be at least 1.
        const auto pick = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % quint32(n));
        };
        // Leading zeros, a number just past the signed 32-bit range and one of twenty digits,
        // which does not fit in 64 bits either.
        const QStringList numbers{"0", "1", "2", "9", "10", "00", "010", "2147483648", "99999999999999999999"};
        const QStringList words{"a", "b", "rc", "beta", "alpha", "z", "A"};
        // The dot is listed twice, so it is drawn two times in five. The empty separator joins
        // parts directly, which can merge digits into a longer number. There is no hyphen, since
        // that would start a revision.
        const QStringList separators{".", "+", "~", "", "."};
        const auto upstream = [&] {
            // Starts with a number, as dpkg expects of a version, and then adds none to three
            // further parts.
            QString text = numbers.at(pick(numbers.size()));
            for (int parts = pick(4); parts > 0; --parts)
                text += separators.at(pick(separators.size()))
                        + (pick(2) ? numbers.at(pick(numbers.size())) : words.at(pick(words.size())));
            return text;
        };
        const auto version = [&] {
            // About one version in five gets an epoch, taken from the first four numbers: 0, 1, 2
            // or 9.
            QString text = pick(5) == 0 ? numbers.at(pick(4)) + QLatin1Char(':') : QString();
            text += upstream();
            // About two in five get a revision. It is built by the same generator, so it holds no
            // hyphen of its own.
            if (pick(5) < 2)
                text += QLatin1Char('-') + upstream();
            return text;
        };
        // Endings that leave the pair nearly equal, where ordering rules differ most. The empty
        // one gives the same version, and "-0" compares equal to having no revision.
        const QStringList tails{"~rc1", ".0", "-1", "+git1", "a", "~", "-0", ""};
        int differing = 0;
        for (int i = 0; i < 200; ++i) {
            const QString a = version();
            QString b;
            // Two independent versions mostly differ early on, so three of the four cases derive b
            // from a. They add an ending, add an epoch where there is none, or turn each 1 into a
            // 2. When a already has an epoch, or holds no 1, b is simply equal to a.
            switch (pick(4)) {
            case 0: b = version(); break;
            case 1: b = a + tails.at(pick(tails.size())); break;
            case 2: b = (a.contains(QLatin1Char(':')) ? QString() : QStringLiteral("1:")) + a; break;
            default: b = QString(a).replace(QLatin1Char('1'), QLatin1Char('2')); break;
            }
            // Stays 0 when neither relation holds, which stands for equal versions.
            int dpkg = 0;
            for (const char *relation : {"lt", "gt"}) {
                QProcess run;
                // The arguments go to dpkg as a list without a shell, so "~" and ":" arrive
                // unchanged. dpkg answers through its exit code, where 0 means that the relation
                // is true.
                run.start(QStringLiteral("dpkg"), {"--compare-versions", a, QLatin1String(relation), b});
                QVERIFY(run.waitForFinished(30000));
                if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0)
                    dpkg = relation[0] == 'l' ? -1 : 1;
            }
            const int ours = UpdateService::compareVersions(a, b);
            // Only the sign of compareVersions() carries meaning here, so it is reduced to -1, 0
            // or 1 before being set against dpkg's answer.
            const int sign = ours < 0 ? -1 : ours > 0 ? 1 : 0;
            QVERIFY2(sign == dpkg, qPrintable(QStringLiteral("%1 vs %2: dpkg %3, ours %4").arg(a, b).arg(dpkg).arg(sign)));
            QCOMPARE(UpdateService::isVersionNewer(a, b), dpkg > 0);
            // Counts the pairs that dpkg orders. Without it, a generator producing mostly equal
            // pairs would let a weak comparison pass.
            differing += dpkg != 0;
        }
        // The pairs are not all equal ones.
        QVERIFY(differing > 100);
    }

    void checksumLine_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("digest");
        // 32 + 32 gives the 64 hexadecimal digits of a SHA-256 value, all in upper case.
        const QString upper = QString(32, 'A') + QString(32, 'F');
        // The key may be indented and in any case, "=" works as well as ":", and the digest comes
        // back in lower case.
        QTest::newRow("upper case") << "Notes\n  LINUX-SHA256 = " + upper + "\nmore" << upper.toLower();
        QTest::newRow("colon, trailing blanks") << "linux-sha256:" + QString(64, 'b') + "  " << QString(64, 'b');
        // A digest one digit short is treated like a missing line. No partial value is returned.
        QTest::newRow("63 digits") << "linux-sha256: " + QString(63, 'a') << "";
        // Only blanks may follow the digits. Other text makes the whole line invalid, even though
        // 64 good digits stand before it.
        QTest::newRow("text after the digits") << "linux-sha256: " + QString(64, 'a') + " ok" << "";
        QTest::newRow("none") << "nothing here" << "";
    }
    void checksumLine()
    {
        QFETCH(QString, notes);
        QFETCH(QString, digest);
        QCOMPARE(UpdateService::extractReleaseSha256(notes), digest);
    }

    void menuLabels_data()
    {
        // The state travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("canCheck");
        QTest::newRow("idle") << int(UpdateService::Idle) << "Check for Updates..." << true;
        QTest::newRow("checking") << int(UpdateService::Checking) << "Checking for Updates..." << false;
        // The version in the label is the one StatedService returns from availableVersion().
        QTest::newRow("available") << int(UpdateService::Available) << "Download Update (9.9.9)" << true;
        QTest::newRow("downloading") << int(UpdateService::Downloading) << "Downloading Update..." << false;
        QTest::newRow("ready") << int(UpdateService::Ready) << "Restart to Update" << true;
        QTest::newRow("up to date") << int(UpdateService::UpToDate) << "Check for Updates..." << true;
        QTest::newRow("error") << int(UpdateService::Error) << "Check for Updates..." << true;
    }
    void menuLabels()
    {
        QFETCH(int, state);
        QFETCH(QString, label);
        QFETCH(bool, canCheck);
        StatedService service;
        service.forced = UpdateService::State(state);
        QCOMPARE(service.menuLabel(), label);
        QCOMPARE(service.canCheck(), canCheck);
    }

    // A check in flight is not started again; it ends up to date against an older release.
    void oneCheckAtATime()
    {
        // 1.0.0 is older than the running 3.1.2, so the check ends without a download and the
        // asset's address is never used.
        const QJsonArray feed{release("v1.0.0", QJsonArray{asset("vorlix_1.0.0_amd64.deb", "https://dl/a.deb")})};
        // The 400 ms delay keeps the first check in flight while the two further calls are made.
        m_web.setRoutes({{"GET " + kFeedPath, QJsonObject{{"status", 200}, {"body", QString::fromUtf8(json(feed))},
                                                           {"delay_ms", 400}}}});
        UpdateService service(m_settings.get(), nullptr);
        QSignalSpy finished(&service, &UpdateService::checkFinished);
        service.checkForUpdates(true);
        // The state changes inside the call, before any reply. That is what lets the following
        // calls see that a check is running.
        QCOMPARE(service.state(), UpdateService::Checking);
        service.checkForUpdates(true);
        service.checkForUpdates(false);
        QVERIFY(finished.wait(10000));
        QCOMPARE(service.state(), UpdateService::UpToDate);
        // The second argument of checkFinished carries the message for the user, including the
        // running version.
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Vorlix is up to date (3.1.2)."));
        // A single request shows that the repeated calls were dropped, not queued for later.
        QCOMPARE(m_web.requests().size(), 1);
        const QJsonObject request = m_web.requests().first();
        // The target includes the query, whereas the route is matched by the path alone. The feed
        // is asked for ten releases at most.
        QCOMPARE(request.value("target").toString(), kFeedPath + "?limit=10");
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("user-agent").toString(), QStringLiteral("Vorlix/3.1.2"));
        QCOMPARE(headers.value("accept").toString(), QStringLiteral("application/json"));
        QCOMPARE(headers.value("x-vorlix-machine-id").toString(), service.machineId());
    }

    void modeNone()
    {
        m_settings->setPreference(QStringLiteral("update_mode"), QStringLiteral("none"));
        // An empty list is a valid feed without a package, so the user's check below ends in Error
        // with the usual message.
        m_web.setRoutes({{"GET " + kFeedPath, QJsonObject{{"status", 200}, {"body", "[]"}}}});
        UpdateService service(m_settings.get(), nullptr);
        service.startAutomaticChecks();
        QVERIFY(!activeTimer(service));
        // The argument false marks a background check. In this mode it returns without leaving
        // Idle.
        service.checkForUpdates(false);
        QCOMPARE(service.state(), UpdateService::Idle);
        // The user's own check runs whatever the mode.
        QSignalSpy finished(&service, &UpdateService::checkFinished);
        service.checkForUpdates(true);
        QVERIFY(finished.wait(10000));
        // One request in total, the user's own, so the background call above sent none.
        QCOMPARE(m_web.requests().size(), 1);
        QCOMPARE(service.state(), UpdateService::Error);
        QVERIFY(service.lastError().startsWith("No published Linux .deb"));
    }

    void withoutSettings()
    {
        // With no settings object the service falls back to its defaults: automatic checks are on
        // and the track is stable.
        UpdateService service(nullptr, nullptr);
        service.startAutomaticChecks();
        QVERIFY(activeTimer(service));
        const QJsonArray feed{release("v3.0.0", QJsonArray{asset("vorlix_3.0.0_amd64.deb", "https://dl/a")}, {}, true),
                              release("v2.0.0", QJsonArray{asset("vorlix_2.0.0_amd64.deb", "https://dl/b")})};
        UpdateService::ReleaseInfo info;
        // The prerelease 3.0.0 is passed over for 2.0.0, which is older than the running version.
        // Parsing only picks a release, and whether it is an update is decided later. The message
        // pointer may be null.
        QVERIFY(service.parseLatestRelease(json(feed), &info, nullptr));
        QCOMPARE(info.version, QStringLiteral("2.0.0"));
    }

    void machineIdIsStable()
    {
        UpdateService a(m_settings.get(), nullptr);
        UpdateService b(nullptr, nullptr);
        const QString id = a.machineId();
        // The lengths of a UUID written without hyphens and with them.
        QVERIFY(id.size() == 32 || id.size() == 36);
        // The second service has no settings object, so the identifier cannot depend on being
        // given one.
        QCOMPARE(b.machineId(), id);
    }

    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://code.example.org" << true;
        // Plain HTTP is accepted only for this machine, by address or as localhost and on any
        // port. The fake server used by these tests depends on that.
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << true;
        QTest::newRow("localhost http") << "http://localhost:1" << true;
        QTest::newRow("remote http") << "http://code.example.org" << false;
        // A loopback host does not help other schemes.
        QTest::newRow("ftp") << "ftp://127.0.0.1" << false;
    }
    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QCOMPARE(UpdateService::acceptableOrigin(QUrl(origin)), accepted);
    }

private:
    static bool activeTimer(const UpdateService &service)
    {
        // findChildren() searches the whole tree below the service. A timer without a parent there
        // would not be seen, so the automatic-check timer has to stay a descendant of the service.
        for (const QTimer *timer : service.findChildren<QTimer *>()) {
            if (timer->isActive())
                return true;
        }
        return false;
    }

    FakeWebServer m_web;
    // Declared before m_settings and therefore destroyed after it, so the folder outlives the
    // settings that use it.
    std::unique_ptr<TestSupport::TempWorkspace> m_dir;
    std::unique_ptr<AppSettings> m_settings;
};

// Creates a QCoreApplication, which gives the network and timers their event loop without a
// display.
QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_updatefeed.moc"
