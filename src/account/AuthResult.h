#pragma once

#include <QMetaType>
#include <QString>

// The account reply of the sign-in, refresh and user routes.
struct AuthResult
{
    bool ok = false;
    QString accessToken;
    QString refreshToken;
    int expiresIn = 0;
    int userId = 0;
    QString email;
    QString fullName;
    bool isActive = true;
    QString error;
    // The server's machine-readable code, e.g. "pending" or "invalid_refresh".
    QString errorCode;
    // 0 when no HTTP answer came.
    int statusCode = 0;
    // Seconds the server asks us to wait; 0 when absent or not a positive number.
    int retryAfter = 0;
};

Q_DECLARE_METATYPE(AuthResult)
