/*
 * Decides from a subcommand and the words after it whether git would only read, and which words it
 * may open as files. judge looks the subcommand up in a hash of closures that is built once, on
 * first use; a closure parses the words against the option table for its subcommand and turns the
 * result into a Verdict. Most subcommands share the rule in plain, where the options alone decide,
 * while grep, config, symbolic-ref, branch, tag and remote have rules of their own that also weigh
 * the operands. A subcommand outside the hash gets the default Verdict, which is not read-only.
 */
#include "shell/GitReadOptions.h"

#include "shell/CommandOptions.h"

#include <QHash>

#include <functional>

namespace {

using Style = CommandOptions::Style;
using Parsed = CommandOptions::Parsed;

// The option tables, in git's own spellings (see CommandOptions for the notation). Where git
// reads a value only when it is attached ("--format=x", "-U3") the table says so, so that a
// following word is never taken for a value git would read as an option or a path.

// Options of every command that shows diffs (git's diff option parser).
const char *const kDiff =
    "p|patch u s|no-patch U|unified? output-indicator-new= output-indicator-old= "
    "output-indicator-context= raw patch-with-raw patch-with-stat numstat shortstat X|dirstat? "
    "cumulative dirstat-by-file? check summary name-only name-status stat? stat-width= "
    "stat-name-width= stat-graph-width= stat-count= compact-summary binary full-index color? "
    "ws-error-highlight= z abbrev? src-prefix= dst-prefix= line-prefix= no-prefix "
    "inter-hunk-context= W|function-context ita-invisible-in-index ita-visible-in-index "
    "B|break-rewrites? M|find-renames? D|irreversible-delete C|find-copies? "
    "find-copies-harder no-renames rename-empty follow l= minimal w|ignore-all-space "
    "b|ignore-space-change ignore-space-at-eol ignore-cr-at-eol ignore-blank-lines "
    "I|ignore-matching-lines= indent-heuristic patience histogram diff-algorithm= anchored= "
    "word-diff? word-diff-regex= color-words? color-moved? color-moved-ws= relative? a|text R "
    "exit-code quiet textconv ignore-submodules? submodule? pickaxe-all pickaxe-regex "
    "rotate-to= skip-to= find-object= diff-filter= S= G= @O= "
    "!ext-diff !output=";

// Options of the revision walker (log, show, rev-list, shortlog, whatchanged).
const char *const kRevisions =
    "n|max-count= skip= since= after= until= before= max-age= min-age= since-as-filter? "
    "author= committer= grep-reflog= grep= all-match invert-grep i|regexp-ignore-case "
    "basic-regexp E|extended-regexp F|fixed-strings P|perl-regexp remove-empty merges "
    "no-merges min-parents? max-parents? no-min-parents no-max-parents first-parent "
    "exclude-first-parent-only not all branches? tags? remotes? glob= exclude= "
    "exclude-hidden? reflog alternate-refs single-worktree ignore-missing bisect stdin "
    "cherry-mark cherry-pick left-only right-only cherry g|walk-reflogs merge boundary "
    "simplify-by-decoration show-pulls full-history dense sparse simplify-merges "
    "ancestry-path? date-order author-date-order topo-order reverse no-walk? do-walk "
    "pretty? format? abbrev-commit no-abbrev-commit oneline encoding= expand-tabs? "
    "no-expand-tabs notes? no-notes show-notes? standard-notes no-standard-notes "
    "show-signature relative-date date= parents children left-right graph "
    "show-linear-break? c cc dd remerge-diff no-diff-merges diff-merges? combined-all-paths "
    "m r t root no-commit-id full-diff log-size early-output? in-commit-order count objects "
    "objects-edge unpacked? filter? no-filter default=";

// log, show and whatchanged add these of their own.
const char *const kLog =
    "q|quiet source use-mailmap mailmap clear-decorations decorate-refs= "
    "decorate-refs-exclude= decorate? no-decorate L=";

const char *const kRevList =
    "header timestamp bisect-all bisect-vars disk-usage? no-object-names object-names "
    "use-bitmap-index progress? missing? filter-print-omitted";

// This table has to come before the shared groups. Here "n", "s", "e", "c" and "w" carry
// shortlog's own meanings, while kRevisions ties "n" to max-count with a value and kDiff ties "s"
// to no-patch.
const char *const kShortlog = "c|committer n|numbered s|summary e|email group= w?";

// diff does not take the revision walker's table, so "cc", which is also in kRevisions, is
// repeated here, and a walker option such as --author stays unknown to diff.
const char *const kDiffCommand = "cached staged merge-base no-index 0 1|base 2|ours 3|theirs cc q";

// status is judged by this table alone, so the diff options it shares, such as find-renames and
// ignore-submodules, have to be listed again.
const char *const kStatus =
    "v|verbose s|short b|branch show-stash ahead-behind porcelain? long z|null "
    "u|untracked-files? ignored? ignore-submodules? column? no-renames M|find-renames? renames";

// judgeGrep asks for "e" and "f" by these names, so a change to either entry must be made there
// too.
const char *const kGrep =
    "cached no-index untracked exclude-standard recurse-submodules v|invert-match "
    "i|ignore-case w|word-regexp a|text I textconv r|recursive max-depth= E|extended-regexp "
    "G|basic-regexp F|fixed-strings P|perl-regexp n|line-number column h H full-name "
    "l|files-with-matches name-only L|files-without-match z|null o|only-matching c|count "
    "color? break heading C|context= B|before-context= A|after-context= threads= "
    "p|show-function W|function-context @f= e= and or not q|quiet all-match m|max-count= "
    "ext-grep index !O|open-files-in-pager?";

const char *const kBlame =
    "incremental b root show-stats progress score-debug f|show-name n|show-number "
    "p|porcelain line-porcelain c t l s e|show-email w ignore-rev= @ignore-revs-file= "
    "color-lines color-by-age minimal @S= @contents= C? M? L= abbrev? textconv since= "
    "until= reverse first-parent date= encoding=";

// "x" takes a pattern but "X" takes a file of patterns, so only the second one names something git
// opens.
const char *const kLsFiles =
    "z t v f c|cached d|deleted m|modified o|others i|ignored s|stage k|killed directory eol "
    "empty-directory u|unmerged resolve-undo x|exclude= @X|exclude-from= "
    "exclude-per-directory= exclude-standard full-name recurse-submodules error-unmatch "
    "with-tree= abbrev? debug deduplicate sparse format=";

const char *const kCatFile =
    "e p t s allow-unknown-type use-mailmap mailmap batch? batch-check? batch-command? z "
    "batch-all-objects buffer follow-symlinks unordered textconv filters path?";

// The shared revision table would not fit here: since, until, glob and exclude are marked "?" in
// this table but "=" in kRevisions, so their values are read by different rules.
const char *const kRevParse =
    "parseopt sq-quote keep-dashdash stop-at-non-option stuck-long revs-only no-revs flags "
    "no-flags default= prefix= verify q|quiet sq short? not abbrev-ref? symbolic "
    "symbolic-full-name all branches? tags? remotes? glob? exclude? exclude-hidden? "
    "disambiguate? since? after? until? before? local-env-vars path-format? git-path= "
    "show-toplevel show-superproject-working-tree show-prefix show-cdup absolute-git-dir "
    "git-common-dir is-inside-git-dir is-inside-work-tree is-bare-repository "
    "is-shallow-repository shared-index-path show-object-format? @resolve-git-dir= bisect";

// dirty, broken and abbrev take a value only when it is attached: in "describe --dirty v1" the
// word v1 remains an operand.
const char *const kDescribe =
    "contains debug all tags long first-parent abbrev? exact-match candidates= match= "
    "exclude= always dirty? broken?";

const char *const kNameRev =
    "name-only tags refs= exclude= all stdin annotate-stdin undefined always peel-tag";

// Deleting takes a single operand, just as reading does, so the operand count in judgeSymbolicRef
// cannot tell the two apart; the mark on "delete" has to.
const char *const kSymbolicRef = "q|quiet short recurse !d|delete !m=";

// judgeConfig recognises the reading forms by the long names list, get, get-all and get-regexp, so
// those four must keep their spelling here.
const char *const kConfig =
    "global system local worktree @f|file= blob= get get-all get-regexp l|list fixed-value "
    "t|type= bool int bool-or-int bool-or-str path expiry-date z|null name-only includes "
    "show-origin show-scope default= !get-urlmatch !get-color !get-colorbool !replace-all "
    "!add !unset !unset-all !rename-section !remove-section !e|edit";

const char *const kHelp =
    "a|all external-commands aliases exclude-guides v|verbose g|guides user-interfaces "
    "developer-interfaces c|config config-for-completion config-sections-for-completion "
    "!m|man !w|web !i|info";

const char *const kVersion = "build-options";

// In git the upper-case D, M and C are options of their own, the forced forms of delete, move and
// copy, so they need entries beside the lower-case ones. judgeListing looks listing options up by
// the names used here.
const char *const kBranch =
    "v|verbose q|quiet color? r|remotes contains= no-contains= with= without= abbrev? a|all "
    "l|list show-current merged= no-merged= column? sort= points-at= i|ignore-case "
    "recurse-submodules format= !t|track? !set-upstream !u|set-upstream-to= "
    "!unset-upstream !d|delete !D !m|move !M !c|copy !C !create-reflog !edit-description "
    "!f|force";

// "n" reads a number only when it is attached. In "tag -n 5" the 5 is therefore an operand, which
// judgeListing accepts as a pattern because "n" is one of the listing options.
const char *const kTag =
    "l|list n? v|verify column? contains= no-contains= with= without= merged= no-merged= "
    "sort= points-at= format= color? i|ignore-case !d|delete !a|annotate !m|message= "
    "!F|file= !e|edit !s|sign !cleanup= !u|local-user= !f|force !create-reflog";

const char *const kLsTree =
    "d r t z l|long name-only name-status object-only full-name full-tree format= abbrev?";

// upload-pack and exec are two spellings of one git option, which names the program to start at
// the remote end, so both are marked.
const char *const kLsRemote =
    "q|quiet t|tags h|heads refs get-url sort= exit-code symref o|server-option= "
    "!upload-pack= !exec=";

// remote is parsed in two steps: this table covers the words before its own command word, and the
// next two cover the words after it.
const char *const kRemote = "v|verbose";
const char *const kRemoteShow = "n";
const char *const kRemoteGetUrl = "push all";

const char *const kCountObjects = "v|verbose H|human-readable";

// The space after each part keeps the last entry of one table from running into the first of the
// next, as with "default=" at the end of kRevisions and "p|patch" at the start of kDiff.
QString joined(std::initializer_list<const char *> parts)
{
    QString out;
    for (const char *part : parts) {
        out += QLatin1String(part);
        out += QLatin1Char(' ');
    }
    return out;
}

// The first table to name an option keeps it: a command's own options come before the
// groups it shares ("shortlog -n" numbers, "log -n 5" counts).
CommandOptions table(std::initializer_list<const char *> parts, bool takesCount = false,
                     Style style = Style::Git)
{
    // takesCount is set for the commands where git accepts a bare number as an option, such as
    // "log -5" or "grep -3".
    return CommandOptions(style, joined(parts), takesCount);
}

// An unknown option weighs as much as an unsafe one: the tables are closed, so nothing is known
// about the effect of a word they cannot place.
bool clean(const Parsed &parsed)
{
    return !parsed.unsafe && !parsed.unknown;
}

// The operands have no say in readOnly here; they matter only as possible paths. Values of file
// options are reported even when operandsArePaths is false, and paths is filled in whether or not
// the verdict is read-only.
GitReadOptions::Verdict plain(const Parsed &parsed, bool operandsArePaths = true)
{
    GitReadOptions::Verdict verdict;
    verdict.readOnly = clean(parsed);
    if (operandsArePaths)
        verdict.paths = parsed.operands;
    verdict.paths += parsed.fileValues;
    return verdict;
}

// Works out whether the pattern came from an option or is the first operand. "grep foo src" yields
// the path src alone, and "grep -e foo src" yields src as well, since -e has already supplied the
// pattern. An operand after "--" is not taken for the pattern, so "grep -- foo" keeps foo as a
// path.
GitReadOptions::Verdict judgeGrep(const CommandOptions &options, const QStringList &args)
{
    const Parsed parsed = options.parse(args);
    // plain puts the operands ahead of the file values, so a pattern given as an operand is the
    // first path. The removal below relies on that order.
    GitReadOptions::Verdict verdict = plain(parsed);
    // Without -e or -f the first operand is the pattern, not a path.
    if (!parsed.has(QStringLiteral("e")) && !parsed.has(QStringLiteral("f"))
        && !verdict.paths.isEmpty() && !parsed.operands.isEmpty()
        && (parsed.endOfOptions < 0 || parsed.operandIndexes.constFirst() < parsed.endOfOptions))
        verdict.paths.removeFirst();
    return verdict;
}

// Reading only in its four reading forms, the name (or pattern) the only operand and no "--".
GitReadOptions::Verdict judgeConfig(const CommandOptions &options, const QStringList &args)
{
    const Parsed parsed = options.parse(args);
    GitReadOptions::Verdict verdict;
    // The operand is a configuration name or a pattern for names, so only the values of file
    // options count as paths.
    verdict.paths = parsed.fileValues;
    // Actions are counted, not just noted, so that two at once are refused like none at all:
    // "config --list --get x" counts 2, and "config user.name x", which sets a value, counts 0.
    int actions = 0;
    bool listing = false;
    // An entry without an option has no name to compare, and a negated one asks for no action, so
    // neither is counted.
    for (const CommandOptions::Given &given : parsed.given) {
        if (!given.option || given.negated)
            continue;
        // The long name stands for the short one too: -l counts as list because kConfig ties them
        // together as "l|list".
        const QString &name = given.option->longName;
        if (name == QLatin1String("list")) {
            ++actions;
            listing = true;
        } else if (name == QLatin1String("get") || name == QLatin1String("get-all")
                   || name == QLatin1String("get-regexp")) {
            ++actions;
        }
    }
    // Listing takes no name and the get forms take exactly one. "config --get name pattern" has
    // two operands and is refused, although git would only read.
    const qsizetype wanted = listing ? 0 : 1;
    verdict.readOnly = clean(parsed) && actions == 1 && parsed.endOfOptions < 0
                       && parsed.operands.size() == wanted;
    return verdict;
}

// One operand asks where a ref points and a second one sets it, so "symbolic-ref HEAD" passes and
// "symbolic-ref HEAD refs/heads/x" does not. No operand at all is refused too. paths stays empty
// because the operands are ref names.
GitReadOptions::Verdict judgeSymbolicRef(const CommandOptions &options, const QStringList &args)
{
    const Parsed parsed = options.parse(args);
    GitReadOptions::Verdict verdict;
    verdict.readOnly = clean(parsed) && parsed.operands.size() == 1;
    return verdict;
}

// Listing only: a name is a pattern once a listing option is given, else a branch or tag to
// make.
GitReadOptions::Verdict judgeListing(const CommandOptions &options, const QStringList &args,
                                     std::initializer_list<const char *> listingOptions)
{
    const Parsed parsed = options.parse(args);
    // The whole parse is searched before the operands are judged, so word order does not matter.
    // "branch" alone passes, "branch x" fails because it would make x, and "branch --list x"
    // passes.
    bool listing = false;
    for (const char *name : listingOptions)
        listing = listing || parsed.has(QLatin1String(name));
    GitReadOptions::Verdict verdict;
    verdict.readOnly = clean(parsed) && (parsed.operands.isEmpty() || listing);
    return verdict;
}

// Cuts the words at remote's own command word, the first one that does not start with a dash.
// "remote -v show -n origin" is parsed as "-v" by the top table, then "-n origin" by the table for
// show. A command word other than show and get-url has no table and is refused.
GitReadOptions::Verdict judgeRemote(const QStringList &args)
{
    static const CommandOptions top(Style::Git, QLatin1String(kRemote));
    static const CommandOptions show(Style::Git, QLatin1String(kRemoteShow));
    static const CommandOptions getUrl(Style::Git, QLatin1String(kRemoteGetUrl));
    qsizetype sub = 0;
    // The cut comes before any parsing, so it holds only while no option in kRemote takes its
    // value as a separate word; such a value would be mistaken for the command word.
    while (sub < args.size() && args.at(sub).startsWith(QLatin1Char('-')))
        ++sub;
    GitReadOptions::Verdict verdict;
    // "--" starts with a dash and so lands in this leading part. The endOfOptions test refuses it,
    // and the word behind it is never read as a command word.
    const Parsed head = top.parse(args.mid(0, sub));
    if (!clean(head) || head.endOfOptions >= 0)
        return verdict;
    // Without a command word, as in "remote" or "remote -v", git lists the remotes.
    if (sub == args.size()) {
        verdict.readOnly = true;
        return verdict;
    }
    const QString &name = args.at(sub);
    const CommandOptions *rest = name == QLatin1String("show")      ? &show
                                 : name == QLatin1String("get-url") ? &getUrl
                                                                    : nullptr;
    // rest is tested first because it is null for a command word without a table. paths stays
    // empty, since the operands are names of remotes.
    verdict.readOnly = rest && clean(rest->parse(args.mid(sub + 1)));
    return verdict;
}

using Judge = std::function<GitReadOptions::Verdict(const QStringList &)>;

// The function-local static is filled by the first call, and other threads arriving meanwhile wait
// for it. After that the hash is only read, so it needs no lock.
const QHash<QString, Judge> &judges()
{
    static const QHash<QString, Judge> all = [] {
        QHash<QString, Judge> t;
        // Captures t by reference, so it may be used only while the hash is being filled. The
        // closures it stores own their table and flag and do not refer to t. std::function needs
        // them copyable, so CommandOptions has to stay copyable.
        const auto simple = [&t](const char *name, CommandOptions options, bool paths = true) {
            t.insert(QLatin1String(name), [options = std::move(options), paths](const QStringList &args) {
                return plain(options.parse(args), paths);
            });
        };
        // These read every option in full and keep going past one they do not know, so a
        // prefix is no option to them (shortlog stops at the first unknown word).
        simple("log", table({kLog, kRevisions, kDiff}, true, Style::GitExact));
        simple("show", table({kLog, kRevisions, kDiff}, true, Style::GitExact));
        simple("whatchanged", table({kLog, kRevisions, kDiff}, true, Style::GitExact));
        // rev-list takes kRevList in place of kLog, so log's own options, such as --decorate, are
        // unknown to it.
        simple("rev-list", table({kRevList, kRevisions, kDiff}, true, Style::GitExact));
        simple("shortlog", table({kShortlog, kRevisions, kDiff}, true));
        // No bare number is read as a count here; the digits 0 to 3 are options from kDiffCommand.
        simple("diff", table({kDiffCommand, kDiff}, false, Style::GitExact));
        simple("status", table({kStatus}));
        simple("blame", table({kBlame}));
        simple("ls-files", table({kLsFiles}));
        simple("cat-file", table({kCatFile}));
        simple("rev-parse", table({kRevParse}));
        simple("describe", table({kDescribe}));
        simple("name-rev", table({kNameRev}));
        simple("ls-tree", table({kLsTree}));
        simple("ls-remote", table({kLsRemote}));
        // The operands of these three are not file names, so they are kept out of paths.
        simple("count-objects", table({kCountObjects}), false);
        simple("help", table({kHelp}), false);
        simple("version", table({kVersion}), false);
        t.insert(QStringLiteral("grep"), [options = table({kGrep}, true)](const QStringList &args) {
            return judgeGrep(options, args);
        });
        t.insert(QStringLiteral("config"), [options = table({kConfig})](const QStringList &args) {
            return judgeConfig(options, args);
        });
        t.insert(QStringLiteral("symbolic-ref"), [options = table({kSymbolicRef})](const QStringList &args) {
            return judgeSymbolicRef(options, args);
        });
        // Only options that turn a bare name into a pattern or filter belong in this list. "all"
        // and "remotes" are left out, so "branch -a" passes but "branch -a x" is refused.
        t.insert(QStringLiteral("branch"), [options = table({kBranch})](const QStringList &args) {
            return judgeListing(options, args,
                                {"list", "contains", "no-contains", "with", "without", "merged",
                                 "no-merged", "points-at"});
        });
        t.insert(QStringLiteral("tag"), [options = table({kTag})](const QStringList &args) {
            return judgeListing(options, args,
                                {"list", "n", "verify", "contains", "no-contains", "with",
                                 "without", "merged", "no-merged", "points-at"});
        });
        t.insert(QStringLiteral("remote"), judgeRemote);
        return t;
    }();
    return all;
}

} // namespace

GitReadOptions::Verdict GitReadOptions::judge(const QString &subcommand, const QStringList &args)
{
    const auto it = judges().constFind(subcommand);
    if (it == judges().cend())
        return Verdict();
    return (*it)(args);
}

// True says only that there are rules for the subcommand, not that it reads: "branch" is known,
// yet "branch x" is not read-only.
bool GitReadOptions::knows(const QString &subcommand)
{
    return judges().contains(subcommand);
}
