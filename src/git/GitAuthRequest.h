#pragma once

#include <QMetaType>
#include <QString>

// A remote whose authentication failed, as handed to the credential dialog.
struct GitAuthRequest
{
    enum Kind : qint32 { Https = 0, Ssh = 1, Unknown = 2 };

    Kind kind = Unknown;
    // Without user information.
    QString remoteUrl;
    QString protocol;
    // The bare host, without port.
    QString host;
    // git's text, without URL user information.
    QString message;
    QString username;
};

Q_DECLARE_METATYPE(GitAuthRequest)
