/*
 * Converts the announcement inbox from JSON to structs and back. The small readers at the top each
 * take one JSON value and answer an unusable one with a default, so ProductInboxItem::fromJson()
 * has no failure path. ProductInboxResult::fromJson() builds on it, drops entries without a
 * positive id and settles the unread count. toJson() writes the same keys, which lets the
 * notification store keep its cache as text and read it back.
 */
#include "account/ProductInbox.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

const QString kInbox = QStringLiteral("inbox");

// Numbers truncate toward zero; strings of digits (white space around allowed) parse
// exactly; anything else, and a number beyond 64 bits, is 0.
qint64 jsonToInt64(const QJsonValue &value)
{
    if (value.isDouble()) {
        // Integers are read exactly, also above 2^53, which a double cannot hold.
        constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(sentinel);
        if (whole != sentinel)
            return whole;
        const double d = value.toDouble();
        // 9223372036854775807 has no exact double and rounds up to 2^63, so >= also shuts out that
        // value, whose cast to qint64 would be undefined. What passes is a fraction: 2.7 becomes
        // 2.
        if (!std::isfinite(d) || d >= 9223372036854775807.0 || d <= -9223372036854775807.0)
            return 0;
        return static_cast<qint64>(d);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? parsed : 0;
    }
    return 0;
}

// Converts to UTC, so 12:00+02:00 becomes 10:00Z; Qt takes text without an offset as local time.
// Unreadable text gives an invalid time, which the rest of the code treats as absent.
QDateTime parseIso(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return {};
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

// An invalid time becomes an empty string, which parseIso() turns back into an invalid time.
QString isoText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// The fallback replaces a missing or non-string value; an empty string is kept as it is.
QString textOr(const QJsonValue &value, const QString &fallback = QString())
{
    return value.isString() ? value.toString() : fallback;
}

// Numbers and strings do not count: 1 and "true" both give false.
bool flag(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

} // namespace

ProductInboxItem ProductInboxItem::fromJson(const QJsonObject &object)
{
    ProductInboxItem item;
    item.id = jsonToInt64(object.value(QLatin1String("id")));
    item.campaignId = jsonToInt64(object.value(QLatin1String("campaign_id")));
    item.occurrenceKey = textOr(object.value(QLatin1String("occurrence_key")));
    item.isTest = flag(object.value(QLatin1String("is_test")));
    item.title = textOr(object.value(QLatin1String("title")));
    item.body = textOr(object.value(QLatin1String("body")));
    // A missing priority ranks 1 like "product", while an empty one stays empty and ranks 0.
    item.priority = textOr(object.value(QLatin1String("priority")), QStringLiteral("product"));
    item.actionType = textOr(object.value(QLatin1String("action_type")), QStringLiteral("none"));
    item.actionPayload = textOr(object.value(QLatin1String("action_payload")));
    const QJsonValue surfaces = object.value(QLatin1String("surfaces"));
    if (surfaces.isArray()) {
        for (const QJsonValue &entry : surfaces.toArray()) {
            // A non-string entry converts to an empty string and is skipped with the blank ones.
            const QString surface = entry.toString().trimmed();
            if (!surface.isEmpty())
                item.surfaces.append(surface);
        }
    }
    // Every item belongs to the inbox, so ["banner"] becomes ["inbox", "banner"].
    if (!item.surfaces.contains(kInbox))
        item.surfaces.prepend(kInbox);
    item.showToast = flag(object.value(QLatin1String("show_toast")));
    item.showBanner = flag(object.value(QLatin1String("show_banner")));
    item.createdAt = parseIso(object.value(QLatin1String("created_at")));
    item.openedAt = parseIso(object.value(QLatin1String("opened_at")));
    item.clickedAt = parseIso(object.value(QLatin1String("clicked_at")));
    item.dismissedAt = parseIso(object.value(QLatin1String("dismissed_at")));
    return item;
}

// The keys must match those in fromJson(), or a field falls back to its default when the cache is
// read again.
QJsonObject ProductInboxItem::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("campaign_id"), campaignId},
        {QStringLiteral("occurrence_key"), occurrenceKey},
        {QStringLiteral("is_test"), isTest},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("priority"), priority},
        {QStringLiteral("action_type"), actionType},
        {QStringLiteral("action_payload"), actionPayload},
        {QStringLiteral("surfaces"), QJsonArray::fromStringList(surfaces)},
        {QStringLiteral("show_toast"), showToast},
        {QStringLiteral("show_banner"), showBanner},
        {QStringLiteral("created_at"), isoText(createdAt)},
        {QStringLiteral("opened_at"), isoText(openedAt)},
        {QStringLiteral("clicked_at"), isoText(clickedAt)},
        {QStringLiteral("dismissed_at"), isoText(dismissedAt)},
    };
}

bool ProductInboxItem::unread() const
{
    return !openedAt.isValid() && !clickedAt.isValid() && !dismissedAt.isValid();
}

int ProductInboxItem::priorityRank() const
{
    if (priority == QLatin1String("urgent"))
        return 2;
    if (priority == QLatin1String("product"))
        return 1;
    return 0;
}

ProductInboxResult ProductInboxResult::fromJson(const QJsonObject &object)
{
    ProductInboxResult result;
    result.ok = true;
    const QJsonValue count = object.value(QLatin1String("unread_count"));
    if (count.isDouble()) {
        const double d = count.toDouble();
        // The tests come before the cast: 2.5 or a count beyond int is ignored and the items are
        // counted below.
        if (d == std::floor(d) && d >= std::numeric_limits<int>::min()
            && d <= std::numeric_limits<int>::max())
            result.unreadCount = static_cast<int>(d);
    }
    const QJsonValue items = object.value(QLatin1String("items"));
    if (items.isArray()) {
        for (const QJsonValue &entry : items.toArray()) {
            if (!entry.isObject())
                continue;
            ProductInboxItem item = ProductInboxItem::fromJson(entry.toObject());
            // A missing or unreadable id parses to 0, which the store uses to mean no item.
            if (item.id > 0)
                result.items.append(std::move(item));
        }
    }
    // A positive server count stands; otherwise the items tell.
    if (result.unreadCount < 1) {
        result.unreadCount = 0;
        for (const ProductInboxItem &item : std::as_const(result.items)) {
            if (item.unread())
                ++result.unreadCount;
        }
    }
    return result;
}

// Leaves out ok, error and statusCode, which describe a request rather than the inbox; fromJson()
// sets ok itself.
QJsonObject ProductInboxResult::toJson() const
{
    QJsonArray array;
    for (const ProductInboxItem &item : items)
        array.append(item.toJson());
    return {{QStringLiteral("items"), array}, {QStringLiteral("unread_count"), unreadCount}};
}
