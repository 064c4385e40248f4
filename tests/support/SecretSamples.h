#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace TestSupport {

// One line or block of text of each format the redaction knows, and the secret in it that
// must never come out again.
struct SecretSample
{
    const char *name;
    QString text;
    QString secret;
};

inline QList<SecretSample> secretSamples()
{
    return {
        {"password label", QStringLiteral("db_password = hunter2-Xy9"), QStringLiteral("hunter2-Xy9")},
        {"json api key", QStringLiteral("{\"api_key\": \"k-7f3a9q\"}"), QStringLiteral("k-7f3a9q")},
        {"bearer header", QStringLiteral("Authorization: Bearer eyJhbGciOi.abc9"),
         QStringLiteral("eyJhbGciOi.abc9")},
        {"URL credentials", QStringLiteral("remote https://alice:pw-Zq81@example.com/r.git"),
         QStringLiteral("pw-Zq81")},
        {"PEM private key",
         QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx1kq\nq2w3e4r5t6y7\n"
                        "-----END RSA PRIVATE KEY-----"),
         QStringLiteral("MIIEowIBAAKCAQEAx1kq")},
        {"sk- key", QStringLiteral("key sk-proj-abcdefghijklmnopqrstuvwx123 here"),
         QStringLiteral("sk-proj-abcdefghijklmnopqrstuvwx123")},
        {"GitHub token", QStringLiteral("ghp_abcdefghijklmnopqrstuvwxyz0123456789 pushed"),
         QStringLiteral("ghp_abcdefghijklmnopqrstuvwxyz0123456789")},
        {"token and value", QStringLiteral("use token 9f8e7d6c5b4a39281706abcdef now"),
         QStringLiteral("9f8e7d6c5b4a39281706abcdef")},
        {"curl -u", QStringLiteral("curl -sS -u deploy:s3cr3tPW https://ci.example/hook"),
         QStringLiteral("s3cr3tPW")},
        {"AWS access key id", QStringLiteral("aws_access_key_id=AKIAIOSFODNN7EXAMPLE"),
         QStringLiteral("AKIAIOSFODNN7EXAMPLE")},
        {"AWS temporary key id", QStringLiteral("id: ASIAY34FZKBOKMUTVV7A"),
         QStringLiteral("ASIAY34FZKBOKMUTVV7A")},
    };
}

} // namespace TestSupport
