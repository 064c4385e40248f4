#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// How one program reads its command line: the options it knows, how each is spelled and
// whether it takes a value, matched the way the program itself matches them. Written for the
// checks that judge a command without running it (the read-only shell classification and the
// git service's read check), so that both read an option word alike. Pure; any thread.
class CommandOptions
{
public:
    enum class Style {
        // GNU getopt_long: "--name" or any unique prefix of it, "--name=value" and "--name
        // value", "-abc" bundles, "-xvalue" and "-x value", "--" ends the options.
        Getopt,
        // git's own parser: as Getopt, with "--no-<name>" negations, "--end-of-options" and
        // "-<count>" for programs that take a count.
        Git,
        // As Git, but long names only in full: the revision walker and the diff options of
        // log, show, rev-list and diff take no prefix, and those commands go on reading the
        // words after one they do not know ("--src --output=f" still opens f).
        GitExact,
        // Long names only in full (clap, pflag); "-abc" bundles.
        ExactLong,
        // "-name" or "--name" in full, "-name=value" and "-name value"; no bundles (find, go).
        SingleDash,
    };

    struct Option
    {
        QString longName; // without the dashes; may be empty
        QChar shortName;  // null when none
        enum Value : quint8 { NoValue, Required, Attached };
        Value value = NoValue;
        bool unsafe = false;    // writes files, runs a program or loads something that does
        bool fileValue = false; // the value names a file that is read
    };

    // `spec` holds one option per blank-separated token:  [!][@]NAMES[=|?]
    //   NAMES  "x", "long" or "x|long";
    //   "!"    the option is unsafe; "@" its value names a file;
    //   "="    it takes a value, attached or as the next word;
    //   "?"    it takes a value only when attached ("--long=value", "-xvalue").
    // Several specs may be joined with spaces.
    CommandOptions(Style style, const QString &spec, bool takesCount = false);

    struct Given
    {
        const Option *option = nullptr; // null for "-<count>"
        QString value;
        bool hasValue = false;
        bool negated = false;
        qsizetype index = -1; // of the word that named it
    };

    struct Parsed
    {
        // An unsafe option was given, or a word that the program may read as one (a prefix
        // of an unsafe long option counts even where the program does not shorten names).
        bool unsafe = false;
        // A word that names no option of the table, or more than one.
        bool unknown = false;
        QList<Given> given;
        QStringList operands;
        QList<qsizetype> operandIndexes;
        qsizetype endOfOptions = -1;  // index of "--" (or "--end-of-options"), -1 when none
        qsizetype firstOperand = -1;  // index of the first operand word, -1 when none
        QStringList fileValues;       // values of options whose value names a file

        bool has(const QString &longOrShort) const;
        QString valueOf(const QString &longOrShort) const;
        // Operands a program that stops at its first operand (POSIXLY_CORRECT) would see.
        qsizetype strictOperandCount(qsizetype wordCount) const;
    };

    Parsed parse(const QStringList &args) const;

    const QList<Option> &options() const { return m_options; }

private:
    const Option *findShort(QChar c) const;
    const Option *findLongExact(const QString &name) const;
    const Option *findLong(const QString &name, bool *negated, bool *ambiguous) const;
    bool mayNameUnsafe(const QString &name) const;
    void parseLong(const QStringList &args, qsizetype *i, qsizetype from, Parsed *out) const;
    void parseBundle(const QStringList &args, qsizetype *i, Parsed *out) const;
    static void record(Parsed *out, const Option *option, qsizetype index, bool negated,
                       bool hasValue, const QString &value);

    Style m_style;
    bool m_takesCount;
    QList<Option> m_options;
};
