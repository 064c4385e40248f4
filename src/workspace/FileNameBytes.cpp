#include "workspace/FileNameBytes.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

namespace FileNameBytes {

namespace {

constexpr char16_t kHeldFirst = 0xDC80;
constexpr char16_t kHeldLast = 0xDCFF;

bool isSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), 0 when none
// starts there: no overlong forms, no surrogates, nothing above U+10FFFF.
int sequenceLength(const uchar *p, qsizetype left)
{
    const uchar lead = p[0];
    if (lead < 0x80)
        return 1;
    const auto cont = [&](qsizetype i, uchar low = 0x80, uchar high = 0xBF) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return cont(1) ? 2 : 0;
    if (lead == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (lead == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (lead == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (lead == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<uchar>(c) >= 0x80)
            return false;
    }
    return true;
}

bool holdsSurrogates(QStringView name)
{
    for (const QChar c : name) {
        if (isSurrogate(c.unicode()))
            return true;
    }
    return false;
}

QJsonValue valueForTransport(const QJsonValue &value);

bool holdsRawStrings(const QJsonArray &array)
{
    return std::any_of(array.cbegin(), array.cend(), [](const QJsonValue &item) {
        return item.isString() && holdsRawBytes(item.toString());
    });
}

QJsonArray arrayForTransport(const QJsonArray &array)
{
    QJsonArray out;
    for (const QJsonValue &item : array)
        out.append(item.isString() && holdsRawBytes(item.toString()) ? QJsonValue(display(item.toString()))
                                                                      : valueForTransport(item));
    return out;
}

QJsonValue valueForTransport(const QJsonValue &value)
{
    if (value.isObject())
        return toTransport(value.toObject());
    if (value.isArray())
        return arrayForTransport(value.toArray());
    return value;
}

bool needsTransport(const QJsonValue &value)
{
    if (value.isString())
        return holdsRawBytes(value.toString());
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (needsTransport(it.value()))
                return true;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (needsTransport(item))
                return true;
        }
    }
    return false;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    // Well-formed text decodes as it always did, unless it begins with U+FEFF: the library's
    // decoder drops a byte-order mark at the start of what it is given, and a name's bytes are
    // the name, U+FEFF included.
    qsizetype valid = 0;
    while (valid < n) {
        const int length = sequenceLength(p + valid, n - valid);
        if (length == 0)
            break;
        valid += length;
    }
    if (valid == n && !bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.data(), bytes.size());
    // Otherwise sequence by sequence, each byte that is not UTF-8 held as itself.
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const int length = sequenceLength(p + i, n - i);
        if (length == 0) {
            out.append(QChar(char16_t(kHeldFirst + (p[i] - 0x80))));
            ++i;
            continue;
        }
        char32_t code = 0;
        switch (length) {
        case 1:
            code = p[i];
            break;
        case 2:
            code = (char32_t(p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F);
            break;
        case 3:
            code = (char32_t(p[i] & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            break;
        default:
            code = (char32_t(p[i] & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12)
                   | (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            break;
        }
        if (QChar::requiresSurrogates(code)) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return out;
}

QByteArray encode(QStringView name)
{
    if (!holdsSurrogates(name))
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    qsizetype run = 0; // start of the text not written yet
    const auto flush = [&](qsizetype to) {
        if (to > run)
            out.append(name.sliced(run, to - run).toUtf8());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name.at(i).unicode();
        if (!isSurrogate(unit))
            continue;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            ++i; // a pair: ordinary text
            continue;
        }
        flush(i);
        if (unit >= kHeldFirst && unit <= kHeldLast)
            out.append(char(0x80 + (unit - kHeldFirst)));
        else
            out.append("\xEF\xBF\xBD", 3);
        run = i + 1;
    }
    flush(n);
    return out;
}

bool holdsRawBytes(QStringView name)
{
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name.at(i).unicode();
        if (!isSurrogate(unit))
            continue;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

QString display(QStringView name)
{
    if (!holdsRawBytes(name))
        return name.toString();
    QString out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            out.append(name.at(i));
            out.append(name.at(++i));
        } else if (isSurrogate(unit)) {
            out.append(QChar::ReplacementCharacter);
        } else {
            out.append(name.at(i));
        }
    }
    return out;
}

namespace {

// Draws nothing, or only a blank, wherever it stands.
bool invisible(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Other_Control
        || category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// Also invisible in the middle of a name; a plain space between words reads as one, and
// the joiners shape the letters around them.
bool hiddenInside(char32_t c)
{
    return invisible(c) && c != u' ' && c != 0x200C && c != 0x200D;
}

void appendEscape(QString &out, char32_t c)
{
    out += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
}

} // namespace

QString shown(QStringView name)
{
    const QString text = display(name);
    // Most names are printable ASCII with no blank at either end: nothing to look for.
    // A "\u" the name spells itself must not read as one written out here.
    const bool spellsEscape = text.contains(QLatin1String("\\u"));
    bool ascii = !spellsEscape && !text.isEmpty() && text.front() != u' ' && text.back() != u' ';
    for (qsizetype i = 0; ascii && i < text.size(); ++i)
        ascii = text.at(i).unicode() >= 0x20 && text.at(i).unicode() < 0x7f;
    if (ascii)
        return text;
    const QList<uint> points = text.toUcs4();
    qsizetype first = 0;
    while (first < points.size() && invisible(points.at(first)))
        ++first;
    qsizetype last = points.size();
    while (last > first && invisible(points.at(last - 1)))
        --last;
    bool plain = !spellsEscape && first == 0 && last == points.size();
    for (qsizetype i = first; plain && i < last; ++i)
        plain = !hiddenInside(points.at(i));
    if (plain)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        if (i < first || i >= last || hiddenInside(c))
            appendEscape(out, c);
        else if (c == u'\\')
            out += QStringLiteral("\\\\"); // so that no backslash of the name starts an escape
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString shownPath(QStringView path)
{
    QStringList parts;
    for (const QStringView part : path.split(u'/'))
        parts << shown(part);
    return parts.join(u'/');
}

QString base64Key(const QString &key)
{
    return key + QStringLiteral("_base64");
}

QJsonObject toTransport(const QJsonObject &object)
{
    // Most answers hold no such name: they are handed back as they are.
    if (!needsTransport(object))
        return object;
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString() && holdsRawBytes(value.toString())) {
            const QString name = value.toString();
            out.insert(it.key(), display(name));
            out.insert(base64Key(it.key()), QString::fromLatin1(encode(name).toBase64()));
        } else if (value.isArray() && holdsRawStrings(value.toArray())) {
            // A list of names: shown as text, and the bytes of each one, in order, beside it.
            QJsonArray shown;
            QJsonArray bytes;
            for (const QJsonValue &item : value.toArray()) {
                shown.append(item.isString() ? QJsonValue(display(item.toString())) : valueForTransport(item));
                bytes.append(item.isString() ? QJsonValue(QString::fromLatin1(encode(item.toString()).toBase64()))
                                             : QJsonValue());
            }
            out.insert(it.key(), shown);
            out.insert(base64Key(it.key()), bytes);
        } else if (!out.contains(it.key())) {
            out.insert(it.key(), valueForTransport(value));
        }
    }
    return out;
}

QString fromBase64(const QString &text, bool *ok)
{
    // Strict: the standard alphabet with its padding, nothing around it and nothing left
    // over, so a spelling that only nearly is base64 names no file at all.
    const auto refuse = [ok] {
        if (ok)
            *ok = false;
        return QString();
    };
    if (text.size() % 4 != 0)
        return refuse();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                              || u == '+' || u == '/' || u == '=';
        if (!alphabet)
            return refuse();
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding again must spell the very text: padding only at the end, no stray bits.
    if (!decoded || decoded.decoded.toBase64() != text.toLatin1())
        return refuse();
    if (ok)
        *ok = true;
    return decode(*decoded);
}

namespace {

// The names a base64 member spells: one text for a string, a list for a list of strings.
// False when any is no valid base64.
bool namesOf(const QJsonValue &wire, QJsonValue *names)
{
    bool ok = false;
    if (wire.isString()) {
        const QString name = fromBase64(wire.toString(), &ok);
        *names = name;
        return ok;
    }
    if (!wire.isArray())
        return false;
    QJsonArray out;
    for (const QJsonValue &item : wire.toArray()) {
        if (!item.isString())
            return false;
        out.append(fromBase64(item.toString(), &ok));
        if (!ok)
            return false;
    }
    *names = out;
    return true;
}

// Whether `text` is what toTransport shows for `names`.
bool showsNames(const QJsonValue &text, const QJsonValue &names)
{
    if (names.isString())
        return text.isString() && text.toString() == display(names.toString());
    const QJsonArray list = names.toArray();
    const QJsonArray shown = text.toArray();
    if (!text.isArray() || shown.size() != list.size())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!shown.at(i).isString() || shown.at(i).toString() != display(list.at(i).toString()))
            return false;
    }
    return true;
}

} // namespace

bool fromTransport(QJsonObject *object, const QStringList &keys, QString *badKey)
{
    if (!object)
        return true;
    for (const QString &key : keys) {
        const QString wire = base64Key(key);
        const QJsonValue value = object->value(wire);
        if (value.isUndefined())
            continue;
        QJsonValue names;
        if (!namesOf(value, &names)) {
            if (badKey)
                *badKey = wire;
            return false;
        }
        object->remove(wire);
        object->insert(key, names);
    }
    // Lists of objects (a patch's files) carry their names the same way.
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().isArray())
            continue;
        QJsonArray items = it.value().toArray();
        bool changed = false;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (!items.at(i).isObject())
                continue;
            QJsonObject item = items.at(i).toObject();
            QString inner;
            const QJsonObject before = item;
            if (!fromTransport(&item, keys, &inner)) {
                if (badKey)
                    *badKey = QStringLiteral("%1[%2].%3").arg(it.key()).arg(i).arg(inner);
                return false;
            }
            if (item != before) {
                items[i] = item;
                changed = true;
            }
        }
        if (changed)
            it.value() = items;
    }
    return true;
}

QJsonObject fromTransport(const QJsonObject &object)
{
    QJsonObject out = object;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString &key = it.key();
        const QJsonValue value = it.value();
        if (value.isObject()) {
            out.insert(key, fromTransport(value.toObject()));
        } else if (value.isArray()) {
            QJsonArray items = value.toArray();
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (items.at(i).isObject())
                    items[i] = fromTransport(items.at(i).toObject());
            }
            out.insert(key, items);
        }
        if (!key.endsWith(QLatin1String("_base64")))
            continue;
        const QString text = key.chopped(7);
        QJsonValue names;
        if (object.contains(text) && namesOf(value, &names) && showsNames(object.value(text), names)) {
            out.insert(text, names);
            out.remove(key);
        }
    }
    return out;
}

} // namespace FileNameBytes
