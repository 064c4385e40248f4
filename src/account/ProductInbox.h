#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One product announcement with what this user has done with it. Parsing never fails:
// missing or mistyped values take fixed defaults.
struct ProductInboxItem
{
    qint64 id = 0;
    qint64 campaignId = 0;
    QString occurrenceKey;
    bool isTest = false;
    QString title;
    QString body;
    QString priority;
    QString actionType;
    QString actionPayload;
    QStringList surfaces;
    bool showToast = false;
    bool showBanner = false;
    // Invalid when absent; UTC otherwise.
    QDateTime createdAt;
    QDateTime openedAt;
    QDateTime clickedAt;
    QDateTime dismissedAt;

    static ProductInboxItem fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    // Opened, clicked and dismissed all absent; a dismissed item counts as read.
    bool unread() const;
    // 2 for "urgent", 1 for "product", 0 otherwise (exact, case-sensitive).
    int priorityRank() const;
};

// One inbox: its announcements and unread count, with the outcome of the request.
struct ProductInboxResult
{
    bool ok = false;
    QList<ProductInboxItem> items;
    int unreadCount = 0;
    QString error;
    int statusCode = 0;

    static ProductInboxResult fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(ProductInboxItem)
Q_DECLARE_METATYPE(ProductInboxResult)
