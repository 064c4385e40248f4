#include "tools/PartialJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLatin1String>

#include <algorithm>
#include <array>

namespace {

constexpr qsizetype kPartialTailLength = 240;

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Skips white space from `pos`; false when the text ends first.
bool skipSpace(const QString &text, qsizetype *pos)
{
    while (*pos < text.size() && text.at(*pos).isSpace())
        ++*pos;
    return *pos < text.size();
}

// For each key, the index just after the opening quote of its value, or -1 when no
// occurrence of the quoted key is followed by a colon and a string. One walk over the
// quotes of the text serves every key: a streamed argument is read again on every update,
// and a search per key would walk the whole text once for each.
template<size_t N>
std::array<qsizetype, N> findStringValues(const QString &text, const std::array<QLatin1String, N> &keys)
{
    std::array<qsizetype, N> starts;
    starts.fill(-1);
    size_t open = N;
    // The first letters of the keys: most quotes open or close a value no key begins with.
    std::array<bool, 128> firsts{};
    for (const QLatin1String key : keys)
        firsts[uchar(key.front().toLatin1()) & 0x7f] = true;
    const QStringView view(text);
    for (qsizetype at = view.indexOf(u'"'); at >= 0 && open > 0; at = view.indexOf(u'"', at + 1)) {
        if (at + 1 >= view.size())
            break;
        const QChar first = view.at(at + 1);
        if (first.unicode() >= 128 || !firsts[first.unicode()])
            continue;
        for (size_t i = 0; i < N; ++i) {
            const QLatin1String key = keys[i];
            if (starts[i] >= 0 || first != QLatin1Char(key.front()))
                continue;
            const qsizetype close = at + 1 + key.size();
            if (close >= view.size() || view.at(close) != u'"' || view.mid(at + 1, key.size()) != key)
                continue;
            qsizetype pos = close + 1;
            if (!skipSpace(text, &pos) || text.at(pos) != u':')
                continue;
            ++pos;
            if (!skipSpace(text, &pos) || text.at(pos) != u'"')
                continue;
            starts[i] = pos + 1;
            --open;
        }
    }
    return starts;
}

// Collects the raw value text up to the closing quote; escapes are kept as written. Taken
// in one piece: a streamed argument is read again on every update, so this stays cheap.
// A quote closes the value when an even run of backslashes stands before it.
QString collectRawValue(const QString &text, qsizetype pos, bool *closed)
{
    *closed = false;
    const qsizetype start = pos;
    const QStringView view(text);
    for (qsizetype quote = view.indexOf(u'"', pos); quote >= 0; quote = view.indexOf(u'"', quote + 1)) {
        qsizetype backslashes = 0;
        while (quote - backslashes - 1 >= start && view.at(quote - backslashes - 1) == u'\\')
            ++backslashes;
        if (backslashes % 2 == 0) {
            *closed = true;
            return text.mid(start, quote - start);
        }
    }
    return text.mid(start);
}

QString decodeEscapes(const QString &raw)
{
    // Written in place: no escape grows, so the text never needs more than the raw size.
    QString out(raw.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const char16_t *from = reinterpret_cast<const char16_t *>(raw.constData());
    const qsizetype size = raw.size();
    qsizetype i = 0;
    while (i < size) {
        if (from[i] != u'\\' || i + 1 >= size) {
            // A run of plain characters goes over in one copy.
            qsizetype end = QStringView(raw).indexOf(u'\\', i + 1);
            if (end < 0)
                end = size;
            std::copy(from + i, from + end, to);
            to += end - i;
            i = end;
            continue;
        }
        const char16_t next = from[i + 1];
        i += 2;
        switch (next) {
        case u'n':
            *to++ = u'\n';
            break;
        case u'r':
            *to++ = u'\r';
            break;
        case u't':
            *to++ = u'\t';
            break;
        case u'u': {
            int unit = 0;
            bool fourDigits = i + 4 <= size;
            for (qsizetype k = 0; fourDigits && k < 4; ++k) {
                const int digit = hexDigitValue(QChar(from[i + k]));
                fourDigits = digit >= 0;
                unit = unit * 16 + digit;
            }
            if (fourDigits) {
                // One UTF-16 unit each; a surrogate pair arrives as two escapes.
                *to++ = char16_t(unit);
                i += 4;
            } else {
                *to++ = u'u';
            }
            break;
        }
        default:
            // Quote, slash, backslash and every unknown escape give the character itself.
            *to++ = next;
            break;
        }
    }
    out.truncate(to - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

bool dropsCutOffValue(QLatin1String key)
{
    // Half a path names the wrong file; better to have none.
    return key == QLatin1String("path") || key == QLatin1String("file_path")
        || key == QLatin1String("target_notebook");
}

} // namespace

namespace PartialJson {

QJsonObject extractToolArgs(const QString &text)
{
    static constexpr std::array<QLatin1String, 17> kKeys{
        QLatin1String("path"),         QLatin1String("file_path"),
        QLatin1String("target_notebook"), QLatin1String("old_string"),
        QLatin1String("new_string"),   QLatin1String("old_text"),
        QLatin1String("new_text"),     QLatin1String("contents"),
        QLatin1String("content"),      QLatin1String("patch"),
        QLatin1String("command"),      QLatin1String("description"),
        QLatin1String("glob_pattern"), QLatin1String("pattern"),
        QLatin1String("query"),        QLatin1String("search_term"),
        QLatin1String("target_directory"),
    };

    // Only a text ending in "}" can be a whole object; a streamed prefix is not parsed in
    // full on every update just to fail at its end.
    qsizetype last = text.size() - 1;
    while (last >= 0 && text.at(last).isSpace())
        --last;
    if (last >= 0 && text.at(last) == u'}') {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            return document.object();
    }

    QJsonObject result;
    if (text.isEmpty())
        return result;

    const auto starts = findStringValues(text, kKeys);
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const QLatin1String key = kKeys[i];
        const qsizetype start = starts[i];
        if (start < 0)
            continue;
        const QString name(key);
        bool closed = false;
        const QString value = decodeEscapes(collectRawValue(text, start, &closed));
        if (closed) {
            result.insert(name, value);
            continue;
        }
        if (!dropsCutOffValue(key))
            result.insert(name, value);
        result.insert(QStringLiteral("_partial_field"), name);
    }

    if (result.isEmpty())
        result.insert(QStringLiteral("_partial"), text.right(kPartialTailLength));
    return result;
}

} // namespace PartialJson
