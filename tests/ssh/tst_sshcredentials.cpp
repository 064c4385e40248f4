// SSH identities, stored passwords and passphrases (on the secure store's file fallback),
// prompt classification and answers, host-session records and the session password.

#include "ssh/SshCredentialStore.h"

#include "settings/SecureStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

// Sets only these four fields and leaves the others at the defaults of SshHostConfig, so a row
// that needs jump hosts adds them afterwards, as identityChain() does.
SshHostConfig target(const QString &user, const QString &hostName, const QString &alias, int port)
{
    SshHostConfig config;
    config.user = user;
    config.hostName = hostName;
    config.alias = alias;
    config.port = port;
    return config;
}

// Sets the chain variable for one scope. The destructor removes the variable instead of putting an
// earlier value back, so two guards must not overlap. It also runs when a failing check returns
// from the test early, which keeps a chain from leaking into the next row.
class ChainGuard
{
public:
    explicit ChainGuard(const QByteArray &value) { qputenv("VORLIX_SSH_CHAIN", value); }
    ~ChainGuard() { qunsetenv("VORLIX_SSH_CHAIN"); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test from the slot
// of the same name ending in _data. Stored passwords and passphrases outlive a row and a method,
// so a test writes what it relies on before reading it, and uses identities whose leftovers cannot
// change a later result.
class TestSshCredentials : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // QSettings and QStandardPaths derive their locations from these two names, so they are
        // set before a test touches the store.
        QCoreApplication::setOrganizationName("Vorlix");
        QCoreApplication::setApplicationName("Vorlix");
        // A chain inherited from the calling shell would let readSecret() consider more identities
        // than the rows name, and rows that expect an empty answer could then fail.
        qunsetenv("VORLIX_SSH_CHAIN");
    }

    void identityFor_data()
    {
        QTest::addColumn<SshHostConfig>("config");
        QTest::addColumn<QString>("identity");
        QTest::newRow("port 0 is 22") << target("u", "h", "alias", 0) << "u@h:22";
        // All three texts are trimmed. The host name is blank after that, so the alias takes its
        // place: " u ", "  ", " box " and 2222 give u@box:2222.
        QTest::newRow("alias without host name") << target(" u ", "  ", " box ", 2222) << "u@box:2222";
        QTest::newRow("no user") << target("", "h", "", 22) << "h:22";
        // The identity is part of the storage key, so letters are kept as typed; only the
        // comparison with a prompt ignores case.
        QTest::newRow("letter case kept") << target("Dev", "Box.Example", "", 22) << "Dev@Box.Example:22";
        // A user alone identifies nothing: without a host name or an alias the whole identity is
        // empty, not "u@:22".
        QTest::newRow("neither") << target("u", " ", "", 22) << "";
    }

    void identityFor()
    {
        QFETCH(SshHostConfig, config);
        QFETCH(QString, identity);
        QCOMPARE(SshCredentialStore::identityFor(config), identity);
    }

    void emptyIdentityStoresNothing()
    {
        // An identity that is empty after trimming yields an empty key, and each write below must
        // then report false instead of storing under a bare prefix.
        QVERIFY(SshCredentialStore::storeKey("  ").isEmpty());
        QVERIFY(SshCredentialStore::hostSessionStoreKey("").isEmpty());
        QVERIFY(!SshCredentialStore::writePassword("", "secret"));
        QVERIFY(!SshCredentialStore::writePassphrase("  ", "secret"));
        QVERIFY(!SshCredentialStore::writeHostSession("", 4000, "tok", "1"));
        // This goes through the config overload: a user without a host gives an empty identity, so
        // there is nothing to look up.
        QVERIFY(!SshCredentialStore::hasPassword(target("u", "", "", 22)));
        QVERIFY(SshCredentialStore::readPassword("").isEmpty());
    }

    void identityChain()
    {
        SshHostConfig t = target("dev", "box", "", 22);
        // Of these five hops only two add an entry. dev@box with port 0 becomes dev@box:22 and
        // repeats the target, the hop without a host has no identity, and the second j@jump1 is a
        // duplicate. JUMP1 stays, because duplicates are found by exact spelling.
        t.jumpHops << target("j", "jump1", "", 22) << target("dev", "box", "", 0) << target("", "", "", 22)
                   << target("j", "jump1", "", 22) << target("j", "JUMP1", "", 22);
        QCOMPARE(SshCredentialStore::identityChain(t),
                 (QStringList{"dev@box:22", "j@jump1:22", "j@JUMP1:22"}));
    }

    void identityParts_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::newRow("user, host, port") << "u@h:2222" << "h" << "u";
        // Only a numeric tail counts as a port. "abc" is no number, so the colon remains part of
        // the host.
        QTest::newRow("tail not a number") << "h:abc" << "h:abc" << "";
        QTest::newRow("empty user") << "@h:22" << "h" << "";
        // The last at sign separates user and host, so a user name may hold one itself: after
        // trimming, a@b@h:22 splits into a@b and h.
        QTest::newRow("two at signs") << " a@b@h:22 " << "h" << "a@b";
        QTest::newRow("no port") << "u@h" << "h" << "u";
    }

    void identityParts()
    {
        QFETCH(QString, identity);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QCOMPARE(SshCredentialStore::hostFromIdentity(identity), host);
        QCOMPARE(SshCredentialStore::userFromIdentity(identity), user);
    }

    void identityFromPrompt_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("identity");
        // The prompt names no port. When the fallback has the same user and host, it is returned
        // whole and its 2200 survives; a plain 22 would look up the wrong entry.
        QTest::newRow("fallback carries the port") << "u@h's password: " << "u@h:2200" << "u@h:2200";
        // The users differ, so the fallback says nothing about this login. The identity is built
        // from the prompt with port 22, and the fallback's 2200 is dropped.
        QTest::newRow("other user") << "u@h's password: " << "v@h:2200" << "u@h:22";
        // A fallback without a user still fits on the host alone. It comes back as it stands,
        // h:2200, without the prompt's user being added, because that is the form it was stored
        // under.
        QTest::newRow("fallback without user") << "u@h's password: " << "h:2200" << "h:2200";
        QTest::newRow("keyboard-interactive") << "(dev@box) Password: " << "" << "dev@box:22";
        // The colon that ends the prompt must not be read as the start of a port or as part of the
        // host.
        QTest::newRow("colon form") << "Password for dev@box: " << "x@y:1" << "dev@box:22";
        // With no user or host in the text there is only the fallback to go by.
        QTest::newRow("bare prompt") << "Password: " << "u@h:22" << "u@h:22";
    }

    void identityFromPrompt()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, fallback);
        QFETCH(QString, identity);
        QCOMPARE(SshCredentialStore::identityFromPrompt(prompt, fallback), identity);
    }

    void identityMatchesPrompt_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "u@h:22" << "u@h's password:" << true;
        // The prompt carries no port to compare, so identities that differ only in port match the
        // same prompt. A caller with several candidates has to choose among them by other means.
        QTest::newRow("port ignored") << "u@h:2200" << "u@h's password:" << true;
        // The user differs in case here as well, U against u, so this comparison is looser than
        // identityFor(), which keeps the letters, and than the storage keys.
        QTest::newRow("host case ignored") << "U@H.example:22" << "u@h.EXAMPLE's password:" << true;
        QTest::newRow("identity without user") << "h:22" << "u@h's password:" << true;
        QTest::newRow("other user") << "v@h:22" << "u@h's password:" << false;
        QTest::newRow("other host") << "u@g:22" << "u@h's password:" << false;
        // A prompt that names nobody matches no identity. identityFromPrompt() treats the same
        // text differently and hands back its fallback.
        QTest::newRow("bare prompt") << "u@h:22" << "Password:" << false;
        QTest::newRow("empty identity") << "  " << "u@h's password:" << false;
        QTest::newRow("empty prompt") << "u@h:22" << "  " << false;
    }

    void identityMatchesPrompt()
    {
        QFETCH(QString, identity);
        QFETCH(QString, prompt);
        QFETCH(bool, matches);
        QCOMPARE(SshCredentialStore::identityMatchesPrompt(identity, prompt), matches);
    }

    void promptKinds_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("passphrase");
        QTest::addColumn<bool>("otp");
        QTest::newRow("password") << "dev@box's password:" << false << false;
        QTest::newRow("passphrase") << "Enter passphrase for key '/k/id':" << true << false;
        QTest::newRow("verification code") << "Verification code:" << false << true;
        QTest::newRow("OTP") << "OTP:" << false << true;
        QTest::newRow("2FA") << "2FA code" << false << true;
        // This text also holds the word "password", so the one-time hint has to win over it.
        QTest::newRow("one-time") << "One-time password:" << false << true;
        QTest::newRow("authenticator") << "Authenticator token:" << false << true;
        QTest::newRow("challenge") << "Challenge response:" << false << true;
        // A host or user name that merely holds the letters is no hint.
        QTest::newRow("host named hotpot") << "dev@hotpot's password:" << false << false;
        QTest::newRow("user named otpuser") << "otpuser@box's password:" << false << false;
        QTest::newRow("word inside another") << "Password for the hotpot service:" << false << false;
    }

    void promptKinds()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, passphrase);
        QFETCH(bool, otp);
        QCOMPARE(SshCredentialStore::looksLikePassphrasePrompt(prompt), passphrase);
        QCOMPARE(SshCredentialStore::looksLikeOtpPrompt(prompt), otp);
        // Interactive prompting follows the one-time code result alone. A passphrase prompt
        // expects false here, since a stored passphrase can answer it.
        QCOMPARE(SshCredentialStore::shouldPromptInteractively(prompt), otp);
    }

    void passphrases()
    {
        // This parser only extracts the quoted path and is lenient: the next check gives it other
        // letter case, double quotes and blanks inside the quotes, and gets a relative path back
        // unchanged. It does not decide whether a passphrase may be released; passphrasePrompts()
        // covers that stricter test.
        QCOMPARE(SshCredentialStore::passphrasePathFromPrompt("Enter passphrase for key '/k/id': "),
                 QStringLiteral("/k/id"));
        QCOMPARE(SshCredentialStore::passphrasePathFromPrompt("Enter PASSPHRASE for key \" rel/id \":"),
                 QStringLiteral("rel/id"));
        QVERIFY(SshCredentialStore::passphrasePathFromPrompt("Enter passphrase:").isEmpty());

        QVERIFY(SshCredentialStore::writePassphrase("/k/id", "phrase one"));
        // The full route: the path is taken from the prompt and its passphrase is returned, not a
        // password of the identity passed along.
        QCOMPARE(SshCredentialStore::readSecret("Enter passphrase for key '/k/id': ", "u@h:22"),
                 QStringLiteral("phrase one"));
        // Another spelling of the path, by a blank only, is another key.
        QVERIFY(SshCredentialStore::readPassphrase(" /k/id").isEmpty());
        QVERIFY(SshCredentialStore::readPassphrase("/k/id ").isEmpty());
        // A relative key path is kept under its absolute form.
        QVERIFY(SshCredentialStore::writePassphrase("keys/id_rel", "phrase two"));
        // The relative path was resolved against the working directory at the time of writing, so
        // this lookup holds only while that directory stays the same.
        QCOMPARE(SshCredentialStore::readPassphrase(QDir::currentPath() + "/keys/id_rel"),
                 QStringLiteral("phrase two"));
        // An empty passphrase is refused and is no way to delete one: the earlier value must still
        // be readable afterwards.
        QVERIFY(!SshCredentialStore::writePassphrase("/k/id", ""));
        QCOMPARE(SshCredentialStore::readPassphrase("/k/id"), QStringLiteral("phrase one"));
    }

    // Only ssh's own prompt for a key gets the key's passphrase: a server (the target or a
    // jump host) writes "(user@host) <its text>", and nothing else may unlock the key.
    void passphrasePrompts_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("chain");
        QTest::addColumn<bool>("answered");
        const QString key = QStringLiteral("/home/u/.ssh/id_ed25519");
        // The exact text that is answered, including the final colon and blank. Most rows below
        // change one detail of it, so a failing row points at the detail that was let through.
        const QString own = QStringLiteral("Enter passphrase for key '%1': ").arg(key);
        QTest::newRow("ssh's own prompt") << own << "" << true;
        // ssh never prints these: its prompt is compared untrimmed.
        QTest::newRow("trailing blank cut") << own.trimmed() << "" << false;
        QTest::newRow("leading blank") << " " + own << "" << false;
        // QString::trimmed() strips U+00A0 too, so this row catches a comparison that trims first,
        // even if ordinary blanks are handled separately.
        QTest::newRow("trailing no-break space") << own + QChar(0x00a0) << "" << false;
        // passphrasePathFromPrompt() would trim this path into the stored one, so that lenient
        // result must not be used to release the passphrase.
        QTest::newRow("key path with a leading blank")
            << QStringLiteral("Enter passphrase for key ' %1': ").arg(key) << "" << false;
        QTest::newRow("target's server text") << "(alice@good.example) " + own << "" << false;
        QTest::newRow("jump host's server text")
            << "(bob@jump.example) " + own << "alice@good.example:22;bob@jump.example:22" << false;
        QTest::newRow("other host, dotted path")
            << "(mallory@evil.example) Enter passphrase for key '/home/u/.ssh/../.ssh/id_ed25519':" << ""
            << false;
        // The path leads to the same key file once its dots are resolved, yet the prompt is
        // refused as written. Cleaning the path before the test would turn this row into an
        // answer.
        QTest::newRow("own wording, dotted path")
            << "Enter passphrase for key '/home/u/.ssh/../.ssh/id_ed25519': " << "" << false;
        QTest::newRow("own wording, doubled slash")
            << "Enter passphrase for key '/home/u/.ssh//id_ed25519': " << "" << false;
        QTest::newRow("text before") << "Server: " + own << "" << false;
        QTest::newRow("text after") << own + "or press enter" << "" << false;
        QTest::newRow("second line") << own + "\nPassword:" << "" << false;
        QTest::newRow("other letter case") << "enter PASSPHRASE for key '" + key + "': " << "" << false;
        QTest::newRow("double quotes") << "Enter passphrase for key \"" + key + "\": " << "" << false;
        QTest::newRow("relative path") << "Enter passphrase for key '.ssh/id_ed25519': " << "" << false;
    }

    void passphrasePrompts()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, chain);
        QFETCH(bool, answered);
        // The passphrase and both passwords are stored for every row, so an empty answer means the
        // prompt was refused and not that there was nothing to give.
        QVERIFY(SshCredentialStore::writePassphrase("/home/u/.ssh/id_ed25519", "key phrase"));
        QVERIFY(SshCredentialStore::writePassword("alice@good.example:22", "good password"));
        QVERIFY(SshCredentialStore::writePassword("bob@jump.example:22", "jump password"));
        ChainGuard guard(chain.toUtf8());
        const QString answer = SshCredentialStore::readSecret(prompt, "alice@good.example:22");
        QCOMPARE(answer, answered ? QStringLiteral("key phrase") : QString());
        // ownPassphraseKeyPath() has to agree with readSecret(): it yields a path exactly for the
        // rows that are answered.
        QCOMPARE(SshCredentialStore::ownPassphraseKeyPath(prompt).isEmpty(), !answered);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("answer");
        QTest::newRow("own password") << "dev@box's password:" << "dev@box:22" << "box password";
        // The prompt text is the same as in the row before. Only the port of the fallback differs,
        // and it selects "box 2222" over "box password".
        QTest::newRow("own password, other port") << "dev@box's password:" << "dev@box:2222" << "box 2222";
        QTest::newRow("bare prompt is the target's") << "Password:" << "dev@box:22" << "box password";
        // A password for dev@box:22 is stored, but it would be a wrong reply to a code prompt, so
        // the answer stays empty.
        QTest::newRow("verification code") << "Verification code:" << "dev@box:22" << "";
        QTest::newRow("OTP") << "OTP:" << "dev@box:22" << "";
        QTest::newRow("2FA") << "(dev@box) 2FA code:" << "dev@box:22" << "";
        QTest::newRow("host named hotpot") << "dev@hotpot's password:" << "dev@hotpot:22" << "hotpot password";
        // Another identity's password is never handed to whoever asks for it.
        QTest::newRow("other identity") << "alice@bank's password:" << "dev@box:22" << "";
        QTest::newRow("nothing stored") << "dev@other's password:" << "dev@other:22" << "";
    }

    void answers()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, fallback);
        QFETCH(QString, answer);
        // All four passwords exist in every row. The empty answer for alice@bank therefore comes
        // from the identity not matching, as its password is there to be found.
        QVERIFY(SshCredentialStore::writePassword("dev@box:22", "box password"));
        QVERIFY(SshCredentialStore::writePassword("dev@box:2222", "box 2222"));
        QVERIFY(SshCredentialStore::writePassword("dev@hotpot:22", "hotpot password"));
        QVERIFY(SshCredentialStore::writePassword("alice@bank:22", "bank password"));
        QCOMPARE(SshCredentialStore::readSecret(prompt, fallback), answer);
    }

    void chain()
    {
        QVERIFY(SshCredentialStore::writePassword("alice@bank:22", "bank password"));
        QVERIFY(SshCredentialStore::writePassword("j@jump:22", "jump password"));
        const QString prompt = QStringLiteral("alice@bank's password:");
        // Without a chain only the fallback identity may answer, and dev@box is not alice@bank.
        QVERIFY(SshCredentialStore::readSecret(prompt, "dev@box:22").isEmpty());
        {
            ChainGuard guard("dev@box:22;alice@bank:22");
            QCOMPARE(SshCredentialStore::readSecret(prompt, "dev@box:22"), QStringLiteral("bank password"));
        }
        {
            // A matching entry without a stored password is skipped; the walk goes on.
            ChainGuard guard(";alice@bank:2200; alice@bank:22 ;");
            // Empty parts and blanks around an entry are ignored. alice@bank:2200 matches the
            // prompt because ports are not compared, but has no password, so alice@bank:22
            // supplies it.
            QCOMPARE(SshCredentialStore::readSecret(prompt, "dev@box:22"), QStringLiteral("bank password"));
        }
        {
            ChainGuard guard("dev@box:22;j@jump:22");
            // The bank password is still stored, but alice is not in this chain, so being stored
            // is not enough.
            QVERIFY(SshCredentialStore::readSecret(prompt, "dev@box:22").isEmpty());
            QCOMPARE(SshCredentialStore::readSecret("j@jump's password:", "dev@box:22"),
                     QStringLiteral("jump password"));
        }
    }

    void passwords()
    {
        // The identity is trimmed and the password is not, since blanks may belong to a password.
        QVERIFY(SshCredentialStore::writePassword(" p@q:22 ", " padded "));
        QCOMPARE(SshCredentialStore::readPassword("p@q:22"), QStringLiteral(" padded "));
        QVERIFY(SshCredentialStore::hasPassword(target("p", "q", "", 0)));
        // As with passphrases, an empty value is refused and leaves the stored one alone; deleting
        // takes removePassword().
        QVERIFY(!SshCredentialStore::writePassword("p@q:22", ""));
        QVERIFY(SshCredentialStore::hasPassword("p@q:22"));
        SshCredentialStore::removePassword("p@q:22");
        QVERIFY(!SshCredentialStore::hasPassword("p@q:22"));
        // Passwords already stored are found under this exact form, so changing the prefix or the
        // trimming would orphan them.
        QCOMPARE(SshCredentialStore::storeKey(" p@q:22 "), QStringLiteral("ssh/password/p@q:22"));
    }

    void hostSession_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("json");
        // The blanks around the token are kept in the record, although a token of blanks only is
        // refused below.
        QTest::newRow("record") << 40123 << " tok " << "3.1.2"
                                << QByteArray(R"({"port":40123,"token":" tok ","version":"3.1.2"})");
        QTest::newRow("empty version") << 1 << "t" << "" << QByteArray(R"({"port":1,"token":"t","version":""})");
        // An empty byte array in the last column marks a refused record, which hostSession() also
        // takes as the expected failure of the write.
        QTest::newRow("port 0") << 0 << "t" << "1" << QByteArray();
        QTest::newRow("blank token") << 4000 << "   " << "1" << QByteArray();
    }

    void hostSession()
    {
        QFETCH(int, port);
        QFETCH(QString, token);
        QFETCH(QString, version);
        QFETCH(QByteArray, json);
        QCOMPARE(SshCredentialStore::serializeHostSession(quint16(port), token, version), json);
        QCOMPARE(SshCredentialStore::writeHostSession("dev@box:22", quint16(port), token, version), !json.isEmpty());
        if (!json.isEmpty()) {
            // Reads the raw entry to pin both its key and its bytes. Sessions have their own
            // prefix, so a password for the same identity is not overwritten.
            QCOMPARE(SecureStore::read("ssh/session/dev@box:22"), json);
            SshCredentialStore::removeHostSession("dev@box:22");
            QVERIFY(SecureStore::read("ssh/session/dev@box:22").isEmpty());
        }
    }

    void sessionSecret()
    {
        SshCredentialStore::setSessionSecret(" u@h:22 ", " pw ");
        QCOMPARE(SshCredentialStore::sessionSecret("  u@h:22  "), QStringLiteral(" pw "));
        // The lookup trims the identity but compares its letters exactly, unlike the match against
        // a prompt.
        QVERIFY(SshCredentialStore::sessionSecret("U@h:22").isEmpty());
        QVERIFY(SshCredentialStore::sessionSecret("").isEmpty());
        // There is room for one session password only: storing v's drops u's.
        SshCredentialStore::setSessionSecret("v@h:22", "other");
        QVERIFY(SshCredentialStore::sessionSecret("u@h:22").isEmpty());
        SshCredentialStore::clearSessionSecret();
        QVERIFY(SshCredentialStore::sessionSecret("v@h:22").isEmpty());
    }

    void sessionSecretAcrossThreads()
    {
        // Readers never see one identity's password paired with another identity.
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        QList<QThread *> readers;
        for (int i = 0; i < 4; ++i) {
            // The lambda captures by reference, so stop, torn and reads must outlive the threads;
            // this is why they are joined before the method returns.
            readers.append(QThread::create([&]() {
                while (!stop.load()) {
                    const QString a = SshCredentialStore::sessionSecret("a@h:22");
                    const QString b = SshCredentialStore::sessionSecret("b@h:22");
                    // Empty is a correct result, as the slot may be cleared or hold the other
                    // identity. Anything else must be the full 4096 letters of the identity asked
                    // for, so a mixed, cut or swapped value counts as torn.
                    if ((!a.isEmpty() && a != QString(4096, 'a')) || (!b.isEmpty() && b != QString(4096, 'b')))
                        ++torn;
                    ++reads;
                }
            }));
            readers.last()->start();
        }
        // Keep writing until the readers have had their turn, however late they start.
        QElapsedTimer clock;
        clock.start();
        // Runs at least 2000 rounds and goes on until 1000 reads are counted, but the ten-second
        // limit overrides both, so a starved machine cannot hang the test.
        for (int round = 0; (round < 2000 || reads.load() < 1000) && clock.elapsed() < 10000; ++round) {
            SshCredentialStore::setSessionSecret("a@h:22", QString(4096, 'a'));
            SshCredentialStore::setSessionSecret("b@h:22", QString(4096, 'b'));
            SshCredentialStore::clearSessionSecret();
        }
        // Must come before the waits below, because the readers loop until they see it.
        stop = true;
        for (QThread *reader : readers) {
            QVERIFY(reader->wait(10000));
            delete reader;
        }
        // Zero torn reads would prove nothing if no reader had run.
        QVERIFY(reads.load() > 0);
        QCOMPARE(torn.load(), 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSshCredentials)

#include "tst_sshcredentials.moc"
