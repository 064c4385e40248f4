#include "agent/FrontMatter.h"

#include <QRegularExpression>

namespace {

QString unquote(const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return v;
    const QChar first = v.front();
    const QChar last = v.back();
    if (first == u'\'' && last == u'\'')
        return v.size() >= 2 ? v.mid(1, v.size() - 2) : QString();
    if (first != u'"' || last != u'"')
        return v;
    if (v.size() < 2)
        return QString();
    // Double-quoted: "\"" and "\\" as YAML reads them; any other backslash stays as written.
    const QStringView inner = QStringView(v).mid(1, v.size() - 2);
    QString out;
    out.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (c == u'\\' && i + 1 < inner.size()
            && (inner.at(i + 1) == u'"' || inner.at(i + 1) == u'\\')) {
            out += inner.at(++i);
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

FrontMatterResult FrontMatter::parse(const QString &text)
{
    FrontMatterResult result;
    result.body = text;
    if (!text.startsWith(QLatin1String("---")))
        return result;
    const qsizetype firstBreak = text.indexOf(u'\n');
    if (firstBreak < 0)
        return result;
    const qsizetype close = text.indexOf(QLatin1String("\n---"), firstBreak + 1);
    if (close < 0)
        return result;

    const QString block = text.mid(firstBreak + 1, close - firstBreak - 1);
    qsizetype bodyStart = close + 4;
    if (bodyStart < text.size() && text.at(bodyStart) == u'\n')
        bodyStart += 1;
    else if (bodyStart + 1 < text.size() && text.at(bodyStart) == u'\r'
             && text.at(bodyStart + 1) == u'\n')
        bodyStart += 2;
    result.body = text.mid(bodyStart);
    result.hasFrontMatter = true;

    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    static const QRegularExpression listItem(QStringLiteral("^\\s*-\\s+(.*)$"));
    const QStringList lines = block.split(lineBreak);

    QMap<QString, QVariant> &fields = result.fields;
    QString key;
    QStringList pending;
    QString accumulator;
    bool inList = false;
    bool inBlock = false;

    for (const QString &line : lines) {
        if (inBlock) {
            const bool endsBlock = !line.isEmpty() && !line.front().isSpace()
                                   && line.contains(u':');
            if (!endsBlock) {
                if (!accumulator.isEmpty())
                    accumulator += u' ';
                accumulator += line.trimmed();
                continue;
            }
            if (!key.isEmpty())
                fields.insert(key, accumulator.trimmed());
            accumulator.clear();
            inBlock = false;
        }
        const QRegularExpressionMatch item = listItem.match(line);
        if (item.hasMatch()) {
            if (!inList) {
                pending.clear();
                accumulator.clear();
            }
            pending << unquote(item.captured(1));
            inList = true;
            continue;
        }
        if (inList && !key.isEmpty())
            fields.insert(key, pending);
        pending.clear();
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) {
            inList = false;
            continue;
        }
        key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (value == QLatin1String(">") || value == QLatin1String("|")
            || value == QLatin1String(">-") || value == QLatin1String("|-")) {
            accumulator.clear();
            inBlock = true;
            inList = false;
        } else if (value.isEmpty()) {
            inList = true;
        } else if (value == QLatin1String("true") || value == QLatin1String("True")) {
            fields.insert(key, true);
            inList = false;
        } else if (value == QLatin1String("false") || value == QLatin1String("False")) {
            fields.insert(key, false);
            inList = false;
        } else {
            fields.insert(key, unquote(value));
            inList = false;
        }
    }
    if (inList && !key.isEmpty())
        fields.insert(key, pending);
    if (inBlock && !key.isEmpty())
        fields.insert(key, accumulator.trimmed());
    return result;
}

QString FrontMatter::stringField(const QMap<QString, QVariant> &fields, const QString &key,
                                 const QString &fallback)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd())
        return fallback;
    const QVariant &v = it.value();
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.typeId() == QMetaType::QStringList) {
        const QStringList list = v.toStringList();
        return list.size() == 1 ? list.first() : QString();
    }
    return v.toString();
}

bool FrontMatter::boolField(const QMap<QString, QVariant> &fields, const QString &key,
                            bool fallback)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd())
        return fallback;
    if (it.value().typeId() == QMetaType::Bool)
        return it.value().toBool();
    const QString t = stringField(fields, key).trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return fallback;
}

QStringList FrontMatter::stringListField(const QMap<QString, QVariant> &fields,
                                         const QString &key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd())
        return {};
    const QVariant &v = it.value();
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &e : v.toList())
            out << e.toString();
        return out;
    }
    const QString t = stringField(fields, key).trimmed();
    return t.isEmpty() ? QStringList() : QStringList{t};
}

QString FrontMatter::escapeXml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}
