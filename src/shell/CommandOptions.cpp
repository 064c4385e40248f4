#include "shell/CommandOptions.h"

#include <algorithm>

namespace {

bool allDigits(QStringView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
}

} // namespace

CommandOptions::CommandOptions(Style style, const QString &spec, bool takesCount)
    : m_style(style)
    , m_takesCount(takesCount)
{
    const QStringList tokens = spec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    m_options.reserve(tokens.size());
    for (const QString &token : tokens) {
        Option option;
        qsizetype begin = 0;
        qsizetype end = token.size();
        for (; begin < end; ++begin) {
            if (token.at(begin) == QLatin1Char('!'))
                option.unsafe = true;
            else if (token.at(begin) == QLatin1Char('@'))
                option.fileValue = true;
            else
                break;
        }
        if (end > begin && token.at(end - 1) == QLatin1Char('=')) {
            option.value = Option::Required;
            --end;
        } else if (end > begin && token.at(end - 1) == QLatin1Char('?')) {
            option.value = Option::Attached;
            --end;
        }
        const QString names = token.mid(begin, end - begin);
        const qsizetype bar = names.indexOf(QLatin1Char('|'));
        if (bar == 1) {
            option.shortName = names.at(0);
            option.longName = names.mid(2);
        } else if (names.size() == 1) {
            option.shortName = names.at(0);
        } else {
            option.longName = names;
        }
        // Joined tables may name an option twice; the first naming stands.
        if (!option.longName.isEmpty() && findLongExact(option.longName))
            option.longName.clear();
        if (!option.shortName.isNull() && findShort(option.shortName))
            option.shortName = QChar();
        if (!option.longName.isEmpty() || !option.shortName.isNull())
            m_options.append(option);
    }
}

const CommandOptions::Option *CommandOptions::findLongExact(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    for (const Option &option : m_options) {
        if (option.longName == name)
            return &option;
    }
    return nullptr;
}

const CommandOptions::Option *CommandOptions::findShort(QChar c) const
{
    for (const Option &option : m_options) {
        if (option.shortName == c)
            return &option;
    }
    return nullptr;
}

const CommandOptions::Option *CommandOptions::findLong(const QString &name, bool *negated,
                                                       bool *ambiguous) const
{
    *negated = false;
    *ambiguous = false;
    if (name.isEmpty())
        return nullptr;
    if (const Option *exact = findLongExact(name))
        return exact;
    const bool git = m_style == Style::Git || m_style == Style::GitExact;
    const QString positive = git && name.startsWith(QLatin1String("no-")) ? name.mid(3) : QString();
    if (!positive.isEmpty()) {
        if (const Option *option = findLongExact(positive)) {
            *negated = true;
            return option;
        }
    }
    if (m_style != Style::Getopt && m_style != Style::Git)
        return nullptr;
    // A unique prefix names the option; two or more make the word ambiguous.
    const Option *found = nullptr;
    bool foundNegated = false;
    int count = 0;
    for (const Option &option : m_options) {
        if (option.longName.isEmpty())
            continue;
        if (option.longName.startsWith(name)) {
            found = &option;
            foundNegated = false;
            ++count;
        } else if (!positive.isEmpty() && option.longName.startsWith(positive)) {
            found = &option;
            foundNegated = true;
            ++count;
        }
    }
    if (count > 1) {
        *ambiguous = true;
        return nullptr;
    }
    *negated = foundNegated;
    return found;
}

// Programs that shorten names run an unsafe option for any prefix the table cannot rule
// out; the rest refuse such a word, so counting it costs nothing.
bool CommandOptions::mayNameUnsafe(const QString &name) const
{
    if (name.isEmpty())
        return false;
    return std::any_of(m_options.cbegin(), m_options.cend(), [&](const Option &option) {
        return option.unsafe && !option.longName.isEmpty() && option.longName.startsWith(name);
    });
}

void CommandOptions::record(Parsed *out, const Option *option, qsizetype index, bool negated,
                            bool hasValue, const QString &value)
{
    Given given;
    given.option = option;
    given.index = index;
    given.negated = negated;
    given.hasValue = hasValue;
    given.value = value;
    out->given.append(given);
    if (option && option->fileValue && hasValue && !negated)
        out->fileValues.append(value);
}

void CommandOptions::parseLong(const QStringList &args, qsizetype *i, qsizetype from,
                               Parsed *out) const
{
    const QString &word = args.at(*i);
    const QString body = word.mid(from);
    const qsizetype eq = body.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? body : body.left(eq);
    bool negated = false;
    bool ambiguous = false;
    const Option *option = findLong(name, &negated, &ambiguous);
    const bool exact = option && (option->longName == name
                                  || (negated && QStringLiteral("no-") + option->longName == name));
    if (!exact && mayNameUnsafe(name))
        out->unsafe = true;
    if (!option) {
        out->unknown = true;
        return;
    }
    if (option->unsafe && !negated)
        out->unsafe = true;
    if (eq >= 0) {
        // A value the option does not take is an error to the program.
        if (option->value == Option::NoValue || negated)
            out->unknown = true;
        record(out, option, *i, negated, true, body.mid(eq + 1));
        return;
    }
    if (option->value == Option::Required && !negated && *i + 1 < args.size()) {
        ++*i;
        record(out, option, *i - 1, negated, true, args.at(*i));
        return;
    }
    record(out, option, *i, negated, false, QString());
}

void CommandOptions::parseBundle(const QStringList &args, qsizetype *i, Parsed *out) const
{
    const QString &word = args.at(*i);
    for (qsizetype j = 1; j < word.size(); ++j) {
        const Option *option = findShort(word.at(j));
        if (!option) {
            out->unknown = true;
            continue;
        }
        if (option->unsafe)
            out->unsafe = true;
        if (option->value == Option::NoValue) {
            record(out, option, *i, false, false, QString());
            continue;
        }
        const QString rest = word.mid(j + 1);
        if (!rest.isEmpty()) {
            record(out, option, *i, false, true, rest);
        } else if (option->value == Option::Required && j == 1 && *i + 1 < args.size()) {
            ++*i;
            record(out, option, *i - 1, false, true, args.at(*i));
        } else if (option->value == Option::Required) {
            // Only "-x value" is read alike everywhere: git's revision walker takes "-rn"
            // for no bundle at all and goes on to read the next word as its own.
            out->unknown = true;
            record(out, option, *i, false, false, QString());
        } else {
            record(out, option, *i, false, false, QString());
        }
        return;
    }
}

CommandOptions::Parsed CommandOptions::parse(const QStringList &args) const
{
    Parsed out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &word = args.at(i);
        const bool optionWord = out.endOfOptions < 0 && word.size() > 1
                                && word.startsWith(QLatin1Char('-'));
        if (!optionWord) {
            if (out.firstOperand < 0)
                out.firstOperand = i;
            out.operands.append(word);
            out.operandIndexes.append(i);
            continue;
        }
        if (word == QLatin1String("--")
            || ((m_style == Style::Git || m_style == Style::GitExact)
                && word == QLatin1String("--end-of-options"))) {
            out.endOfOptions = i;
            continue;
        }
        if (word.startsWith(QLatin1String("--"))) {
            parseLong(args, &i, 2, &out);
        } else if (m_style == Style::SingleDash) {
            parseLong(args, &i, 1, &out);
        } else if (m_takesCount && allDigits(QStringView(word).mid(1))) {
            record(&out, nullptr, i, false, true, word.mid(1));
        } else {
            parseBundle(args, &i, &out);
        }
    }
    return out;
}

bool CommandOptions::Parsed::has(const QString &longOrShort) const
{
    return std::any_of(given.cbegin(), given.cend(), [&](const Given &g) {
        return g.option && !g.negated
            && (g.option->longName == longOrShort
                || (longOrShort.size() == 1 && g.option->shortName == longOrShort.at(0)));
    });
}

QString CommandOptions::Parsed::valueOf(const QString &longOrShort) const
{
    for (const Given &g : given) {
        if (g.option && g.hasValue
            && (g.option->longName == longOrShort
                || (longOrShort.size() == 1 && g.option->shortName == longOrShort.at(0))))
            return g.value;
    }
    return QString();
}

qsizetype CommandOptions::Parsed::strictOperandCount(qsizetype wordCount) const
{
    return firstOperand < 0 ? 0 : wordCount - firstOperand;
}
