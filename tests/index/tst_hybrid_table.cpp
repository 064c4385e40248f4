// Ranked retrieval held to a recorded table: 50 seeded queries over a generated tree, then a
// few after incremental changes, and the same after a reload of the saved index, which must
// answer as before the save. Every hit's id, order and fields must stay what they were when
// the table was taken; a faster or smaller store that changes an answer fails here.
// VORLIX_PRINT_HYBRID_TABLE=1 prints the rows instead of checking.
#include "RetrievalTestKit.h"

#include <cstdio>
#include <cstdint>

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

namespace {

// A small deterministic generator, so the tree is the same on every machine.
struct Rng
{
    // The whole state of the generator. Each draw depends on all the draws before it, so one draw
    // more, one fewer or two swapped changes everything generated afterwards from the same object.
    uint64_t s;
    // The multiplier is odd, so two different seeds never give the same state modulo 2^64. The
    // added constant keeps seed 0 from starting at state 0, which the shifts and xors below would
    // map to 0 again on every call.
    explicit Rng(uint64_t seed) : s(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    // A xorshift step: three shift-and-xor rounds stir the 64-bit state, and bits 16 to 47 of it
    // are returned. It uses only fixed-width unsigned arithmetic, which wraps the same way on each
    // platform; a library distribution would not promise that.
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // Gives a value from 0 to n - 1 and costs exactly one draw, even for n = 1. n must be
    // positive, since it is the divisor. The modulo is taken unsigned, so a draw with its top bit
    // set cannot come out negative.
    int below(int n) { return int(next() % uint32_t(n)); }
};

// The 63 words from which the first tree and its queries are built, and most of the second. Both
// the position and the count matter, because a draw is an index modulo the size: adding, dropping
// or moving one word changes the files and the queries, and with them the recorded rows of both
// tables.
const QStringList &words()
{
    // Built on the first call and kept, so the reference handed out stays valid for the callers
    // that hold it in a local.
    static const QStringList w = {
        "mutex",   "lock",    "socket",  "address", "buffer",  "thread",  "signal",
        "handler", "parse",   "token",   "stream",  "index",   "cache",   "worker",
        "queue",   "file",    "path",    "render",  "widget",  "event",   "timer",
        "config",  "reader",  "writer",  "session", "client",  "server",  "request",
        "reply",   "header",  "chunk",   "vector",  "matrix",  "string",  "number",
        "errno",   "memcpy",  "uint16",  "spawn",   "fork",    "pipe",    "epoll",
        "json",    "schema",  "table",   "record",  "column",  "cursor",  "commit",
        "branch",  "merge",   "diff",    "patch",   "hunk",    "glyph",   "font",
        "pixel",   "canvas",  "layer",   "scene",   "camera",  "light",   "shader"};
    return w;
}

// Each word is drawn in a statement of its own: the order in which a compiler evaluates a
// call's arguments is its own choice, and the recorded table must hold under every compiler.
// The draws run last to first, as the table was recorded that way.
QString pick(Rng &r)
{
    return words()[r.below(words().size())];
}

// Joins two words in camel case: "mutex" and "lock" give "mutexLock". Only the first letter of the
// second word changes, and an empty second word leaves the first as it is.
QString camel(const QString &a, const QString &b)
{
    return a + b.left(1).toUpper() + b.mid(1);
}

// Text of a Python-like file: a heading comment, then functions with a few assignment lines each.
// The sizes are drawn from the same stream as the words, so the draws must keep their order,
// including those made only under a condition.
QString pyFile(Rng &r, int n)
{
    const QStringList &w = words();
    const QString h2 = pick(r), h1 = pick(r);
    QString out = QString("# module %1 for %2 and %3\n").arg(n).arg(h1, h2);
    // Two to six functions, so d stays below 10 and the n * 10 + d used in the names cannot meet a
    // number of another file: file 12 has 120 to 125 at most, file 13 starts at 130.
    const int defs = 2 + r.below(5);
    for (int d = 0; d < defs; ++d) {
        const QString a = w[r.below(w.size())];
        const QString b = w[r.below(w.size())];
        // About one function in four gets a class line in front of it. No extra draw is made
        // inside the branch, as the name reuses the word already drawn for the function.
        if (r.below(4) == 0)
            out += QString("class %1%2:\n").arg(a.left(1).toUpper() + a.mid(1)).arg(n);
        const QString p2 = pick(r), p1 = pick(r);
        // The chained arg calls fill the lowest markers still open: the two words, then the
        // number, then the two parameters. With n = 12 and d = 3 this can read "def
        // mutex_lock_123(queue, file):".
        out += QString("def %1_%2_%3(%4, %5):\n").arg(a, b).arg(n * 10 + d).arg(p1, p2);
        const int body = 1 + r.below(9);
        for (int l = 0; l < body; ++l) {
            const QString x3 = pick(r), c2 = pick(r), c1 = pick(r), x1 = pick(r);
            // The four words were drawn above, so the number below 1000 is the only draw left in
            // this statement and its place in the stream is settled.
            out += QString("    %1 = %2(%3) + %4\n")
                       .arg(x1, camel(c1, c2), x3)
                       .arg(r.below(1000));
        }
        out += "\n";
    }
    return out;
}

// Text of a C++-like file: a comment and an include, then two to seven functions, some with a
// struct in front. Calls are written in snake case and function names in camel case, so the index
// meets both spellings of the same words.
QString cppFile(Rng &r, int n)
{
    const QStringList &w = words();
    const QString h2 = pick(r), h1 = pick(r);
    // The include name is the one draw made inside this statement; the two heading words had to be
    // drawn before it.
    QString out = QString("// %1 %2 helpers, part %3\n#include <%4.h>\n\n")
                      .arg(h1, h2)
                      .arg(n)
                      .arg(pick(r));
    const int fns = 2 + r.below(6);
    for (int f = 0; f < fns; ++f) {
        const QString a = w[r.below(w.size())];
        const QString b = w[r.below(w.size())];
        // About one function in three is preceded by a struct. Its member name takes one more
        // draw, so whether the branch is taken shifts all that follows in this file.
        if (r.below(3) == 0)
            out += QString("struct %1State%2 {\n    int %3;\n};\n\n")
                       .arg(a.left(1).toUpper() + a.mid(1))
                       .arg(n * 10 + f)
                       .arg(w[r.below(w.size())]);
        const QString p3 = pick(r), p2 = pick(r);
        // The number at the end makes the name unique in the tree, as f is at most 6: words
        // "parse" and "token" in file 12 with f = 4 give "parseToken124".
        out += QString("static int %1(const char *%2, int %3)\n{\n")
                   .arg(camel(a, b) + QString::number(n * 10 + f), p2, p3);
        const int body = 1 + r.below(12);
        for (int l = 0; l < body; ++l) {
            // Five draws for one line, the last word first. The trailing comment uses two of them,
            // so a body line holds plain words as well as an identifier.
            const QString x5 = pick(r), x4 = pick(r), x3 = pick(r), x2 = pick(r), x1 = pick(r);
            out += QString("    %1_%2(%3); // %4 the %5\n").arg(x1, x2, x3, x4, x5);
        }
        out += "    return 0;\n}\n\n";
    }
    return out;
}

// Markdown of one to four sections, each a heading and 2 to 21 lines of 4 to 13 words. The file
// number stands in the heading, so headings of different files differ, while two sections of one
// file may share theirs.
QString mdFile(Rng &r, int n)
{
    const QStringList &w = words();
    QString out;
    const int sections = 1 + r.below(4);
    for (int s = 0; s < sections; ++s) {
        const QString h2 = pick(r), h1 = pick(r);
        out += QString("## %1 %2 %3\n\n").arg(h1, h2).arg(n);
        const int lines = 2 + r.below(20);
        for (int l = 0; l < lines; ++l) {
            QStringList line;
            const int count = 4 + r.below(10);
            for (int k = 0; k < count; ++k)
                line << w[r.below(w.size())];
            out += line.join(' ') + ".\n";
        }
        out += "\n";
    }
    return out;
}

// Folder, file name and text of the n-th generated file.
QPair<QString, QString> generated(uint64_t seed, int n)
{
    // Each file has its own generator, so file n can be made again alone and comes out the same;
    // the tests rely on this when they call here twice for one file. With seed 171, file 3 starts
    // from 171003. The seeds stay apart as long as n is below 1000.
    Rng r(seed * 1000 + uint64_t(n));
    const QStringList dirs = {"core", "net", "ui/widgets", "docs", "tools/scripts", "render"};
    const QString dir = dirs[r.below(dirs.size())];
    // The number at the end keeps paths apart when two files draw the same folder and word, so no
    // file overwrites another.
    const QString stem = words()[r.below(words().size())] + QString::number(n);
    // Two of the four values lead to C++, so about half of the tree is C++ and a quarter each is
    // Python and markdown. The text continues the stream that chose the folder, name and kind.
    switch (r.below(4)) {
    case 0:
        return {QString("%1/%2.py").arg(dir, stem), pyFile(r, n)};
    case 1:
    case 2:
        return {QString("%1/%2.cpp").arg(dir, stem), cppFile(r, n)};
    default:
        return {QString("%1/%2.md").arg(dir, stem), mdFile(r, n)};
    }
}

// One search: the text, the greatest number of hits and the path prefixes to pass on. The defaults
// are what a query keeps when the later draws choose no other limit or prefix.
struct Query
{
    QString text;
    int limit = 25;
    QList<QString> prefixes;
};

// Makes the query list from the seed alone. The same count and seed give the same list again,
// which the comparison after the reload needs, and a larger count only appends: the earlier
// queries keep their index and text.
QList<Query> seededQueries(int count, uint64_t seed)
{
    const QStringList &w = words();
    Rng r(seed);
    QList<Query> out;
    for (int i = 0; i < count; ++i) {
        Query q;
        // Seven shapes with equal chances: one, two or three words, camel case, snake case, a
        // question in plain English, and a cut word. They ask for the same vocabulary in the ways
        // it is spelled in the files.
        switch (r.below(7)) {
        case 0:
            q.text = w[r.below(w.size())];
            break;
        case 1: {
            const QString b = pick(r), a = pick(r);
            q.text = a + " " + b;
            break;
        }
        case 2: {
            const QString c = pick(r), b = pick(r), a = pick(r);
            q.text = a + " " + b + " " + c;
            break;
        }
        case 3: {
            const QString b = pick(r), a = pick(r);
            q.text = camel(a, b);
            break;
        }
        case 4: {
            const QString b = pick(r), a = pick(r);
            q.text = a + "_" + b;
            break;
        }
        case 5: {
            const QString b = pick(r), a = pick(r);
            q.text = "how does the " + a + " " + b + " work";
            break;
        }
        // The first word is cut to three letters, so "mutex" and "lock" give "mut lock": a
        // fragment that is no word of the list beside one that is.
        default: {
            const QString b = pick(r), a = pick(r);
            q.text = a.left(3) + " " + b;
            break;
        }
        }
        // Drawn for each query whatever its shape. A sixth of the queries ask for 5 hits, a sixth
        // for 11 and the rest keep 25, so the recorded rows also hold the point at which a ranking
        // is cut off.
        const int shape = r.below(6);
        if (shape == 0)
            q.limit = 5;
        else if (shape == 1)
            q.limit = 11;
        // About one query in five is narrowed to a folder, and only those make the second draw.
        // The tree has "net" itself, but "ui/" matches only through the deeper "ui/widgets".
        if (r.below(5) == 0)
            q.prefixes = {r.below(2) ? QString("net/") : QString("ui/")};
        out.append(q);
    }
    return out;
}

// Condenses the fields of the hits, in their order, into one short string. A hit that moves, or
// one field that changes, gives another digest, so a row need not store snippets and scores.
QString hitsDigest(const QList<CodebaseHit> &hits)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const CodebaseHit &hit : hits) {
        // The score is written with 17 significant digits, enough to tell any two doubles apart,
        // so even a change in the last bit of a sum shows. Score, symbol, kind and snippet go in
        // by one arg call, which replaces its markers in a single pass and does not search the
        // inserted text for more.
        h.addData(QString("%1|%2|%3|%4|%5|%6|%7|%8\n")
                      .arg(hit.chunkId)
                      .arg(hit.path)
                      .arg(hit.startLine)
                      .arg(hit.endLine)
                      .arg(QString::number(hit.score, 'g', 17), hit.symbol, hit.kind, hit.snippet)
                      .toUtf8());
    }
    // Sixteen of the forty hex digits are kept, that is 64 bits, to match the length stored in the
    // tables.
    return QString::fromLatin1(h.result().toHex().left(16));
}

// The chunk ids in ranking order, joined by commas. Kept beside the digest so that a failure can
// show which chunk moved; no hits give an empty string.
QString hitIds(const QList<CodebaseHit> &hits)
{
    QStringList ids;
    for (const CodebaseHit &hit : hits)
        ids << QString::number(hit.chunkId);
    return ids.join(',');
}

// One recorded answer. Phase and query index form the key, and the index is the position in the
// list the phase generates. The pointers refer to string literals, so copies of a row stay valid
// for the whole run.
struct Row
{
    const char *phase;
    int query;
    const char *ids;
    const char *digest;
};

// Taken from the engine before its search and storage were made faster.
const Row kTable[] = {
    {"fresh", 0, "273,219,671,302,672,303,707,812,927,22,112,908,264,769,866,356,494,604,810,395,297,226,271,753,111", "0c7b70e11439a2b1"},
    {"fresh", 1, "545,473,82,649,348,224,998,997,448,739,207,410,323,992,437,230,1004,738,517,504,398,728,501,485,509", "43367b9739f29791"},
    {"fresh", 2, "912,914,974,851,847,861,976,904,915,936,908,975,917,849,867,979,846,852,947,948,842,858,940,843,848", "9a125728d7150277"},
    {"fresh", 3, "286,351,342,310,312,350,378,366,377,294,314,345,365,324,325,337,338,335,323,358,344,363,332,295,362", "cc4294331f638119"},
    {"fresh", 4, "296,96,784,835,960,985,519,452,588,451,445,614,679,613,970,813,102,42,336,257,433,941,834,812,16", "3733d8ac1c82e568"},
    {"fresh", 5, "703,937,754,331,873,698,575,413,549,138,257", "aa6cb3b8daceabce"},
    {"fresh", 6, "669,564,259,569,435,260,274,413,293,741,263,165,366,166,918,531,610,834,835,137,643,611,358,665,153", "3fc6aa7020a1b292"},
    {"fresh", 7, "526,916,297,886,182,308,896,227,307,211,647,502,199,117,933,533,79,940,253,875,532,821,200,702,47", "c3e62ce025fc6354"},
    {"fresh", 8, "769,812,219,697,3,99,908,22,264,873,646,452,680,299,111,707,255,166,941,951,262,59,142,927,636", "24319da59273cd67"},
    {"fresh", 9, "293,387,373,366,355,364,316,347,383,292,291,296,299,318,358,392,381,367,311,287,325,327,297,324,329", "7c0587b066e5382e"},
    {"fresh", 10, "102,296,772,784,690,551,813,773,414,266,859", "aa657ebb8b77bfc8"},
    {"fresh", 11, "500,356,635,636,202,380,262,592,122,140,141", "9dd65c8ddc54c6b6"},
    {"fresh", 12, "706,365,874,887,592,951,104,674,815,988,244", "de30361f4ec5a225"},
    {"fresh", 13, "294,275,414,574,901,779,168,815,100,272,177,611,829,118,157,933,269,119,626,595,62,746,2,267,852", "42558eeacf012cc4"},
    {"fresh", 14, "583,419,487,894,732,463,727,730,843,893,233", "a6ec371fa738c56b"},
    {"fresh", 15, "855,865,911,871,856,874,927,999,854,869,976,840,843,842,841,839,875,849,938,936,944,847,881,982,985", "aaf617c6eea53be9"},
    {"fresh", 16, "73,719,39,329,40,529,654,530,870,891,367,295,393,1008,931,603,49,878,138,867,206,371,524,656,55", "b1b1d7a3580fa2fc"},
    {"fresh", 17, "603,518,843,842,996,938,380,305,517,35,251,759,490,306,152,491,485,193,132,593,506,71,1000,649,497", "c3ba81f9ef5e5897"},
    {"fresh", 18, "134,455,753,671,606,521,797,402,456,454,670", "39dfb56aeda74368"},
    {"fresh", 19, "821,286,937,154,846,481,91,345,966,968,344", "caabf64cbecb33fb"},
    {"fresh", 20, "301,30,367,31,133,172,951,549,419,273,570,935,475,710,937,900,732,986,210,57,875,284,560,940,698", "fa1e7c5825c038fe"},
    {"fresh", 21, "405,1007,656,915,897,964,1006,599,912,867,651,961,357,87,88,484,952,598,39,329,921,432,650,946,947", "834bf5a418725218"},
    {"fresh", 22, "663,139,830,262,903,955,662,724,219,427,413,672,138,49,109,86,954,175,622,968,177,654,726,176,595", "2fa35319adb99846"},
    {"fresh", 23, "406,742,882,593,130,474,131,705,880,199,970,132,933,169,936,180,911,202,254,173,201,622,935,778,340", "900c5a039e7ec8b5"},
    {"fresh", 24, "1003,875,891,774,346,143,205,89,775,562,206,814,249,783,802,919,486,533,709,785,663,290,20,944,433", "384a3ceb62e5e212"},
    {"fresh", 25, "101,55,964,405,140,404,965,125,885,771,709,141,179,1005,410,809,347,701,54,811,780,686,292,162,270", "f8926198311cbd84"},
    {"fresh", 26, "353,787,723,9,337,686,338,993,947,277,350", "569308ef6a65b763"},
    {"fresh", 27, "813,401,51,445,874,533,443,189,287,523,932,444,886,741,558,621,923,531,713,47,549,703,171,550,1004", "e585c0b8c73e5f7c"},
    {"fresh", 28, "304,364,343,292,354", "1b2aa3dc185c46c9"},
    {"fresh", 29, "600,455,456,134,674,498,497,247,626,675,534", "7133b5264c1161e2"},
    {"fresh", 30, "50,639,60,383,962,635,412,747,476,625,640", "6f0adecba822379b"},
    {"fresh", 31, "997,998,385,660,938,952,591,180,94,848,555,590,670,542,958,962,437,936,937,235,448,376,234,934,34", "687dd0103165ce6a"},
    {"fresh", 32, "797,133,257,131,399,818,782,613,96,501,708,402,828,753,969,134,933,796,296,201,303,1001,585,366,474", "427a71b98889b528"},
    {"fresh", 33, "687,218,470,603,136", "73a959068f6ef366"},
    {"fresh", 34, "855,991,856,865,936,874,881,938,999,849,875,850,901,925,869,843,923,1001,842,859,928,1000,954,871,880", "b4e9998bcf372eb1"},
    {"fresh", 35, "742,757,491,241,325,938,593,145,490,966,255", "fd97372fe1e970cf"},
    {"fresh", 36, "882,169,406,180,697", "940d9e4709dfea3d"},
    {"fresh", 37, "102,859,883,479,801,495,266,768,937,425,964", "b2689050854247cf"},
    {"fresh", 38, "572,849,300,408,337,737,736,667,571,328,696,582,847,338,583,175,732,690,329,585,177,689,787,979,630", "634e6d1e0f91715a"},
    {"fresh", 39, "627,649,123,155,380", "123f703f510bc95c"},
    {"fresh", 40, "352,369,389,388,385,357,292,372,326,374,371,328,365,308,322,381,332,334,376,329,287,318,360,358,361", "269baf089b688a62"},
    {"fresh", 41, "416,398,871,700,105", "01eafda98c5157a4"},
    {"fresh", 42, "102,883,454,86,519,859,96,615,156,178,550,366,613,153,259,873,260,463,969,884,453,971,294,154,67", "e0e43e2e2bf0f3a7"},
    {"fresh", 43, "345,344,968,244,110,583,827,287,481,674,675", "8d4f44c9b449bda4"},
    {"fresh", 44, "834,404,353,472,257,627,322,835,728,820,311,252,563,761,123,576,162,417,1005,295,839,476,756,884,621", "b20af9a4b06d4378"},
    {"fresh", 45, "744,877,721,105,742,104,202,254,998,500,812,593,270,282,858,891,674,130,358,133,940,951,675,246,132", "b2c10495d92c19f9"},
    {"fresh", 46, "926,977,1000,931,859,887,918,845,905,858,932,1003,1001,882,884,942,999,935,878,948,988,946,841,986,852", "441624bcf548b65b"},
    {"fresh", 47, "42,915,559,117,719,189,714,835,886,523,564", "bafa4ea7e26b866d"},
    {"fresh", 48, "994,84,921,238,390,867,419,164,890,715,12,908,979,423,1007,422,393,369,717,81,699,333,471,418,993", "2500e29ca5721158"},
    {"fresh", 49, "343,781,879,256,41,449,28,922,601,718,403,673,608,984,562,250,507,819,809,53,496,135,574,776,476", "4fe25e566d15bbf1"},
    {"no-bm25", 0, "909,421,330,615,288,627,635,513,433,759,1005,636,336,155,417,32,771,762,404,834,44,871,802,837,811", "14833068229c579f"},
    {"no-bm25", 1, "300,334,328,348,326,333,390,323,387,309,335,307,332,290,381,392,339,393,369,287,329,327,350,358,363", "d7fc1e0986f410c1"},
    {"no-bm25", 2, "483,446,687,800,816", "cd59267fa1413ff6"},
    {"no-bm25", 3, "423,422,35,87,652,119,585,650,118,568,84", "5358180d9f946a96"},
    {"no-bm25", 4, "612,739,376,738,649,771,87,473,997,470,11,4,88,545,628,735,998,871,55,518,736,187,3,274,516", "8a7095318325b103"},
    {"no-bm25", 5, "997,989,998,992,949,952,964,902,986,911,899,991,942,910,994,926,920,944,946,975,965,932,861,847,915", "4657f093b2651eec"},
    {"no-bm25", 6, "761,184,967,757,185,321,966,878,450,760,767,938,59,240,439,145,252,595,836,251,150,686,702,622,637", "49673259c5cff1ca"},
    {"no-bm25", 7, "89,927,755,869,100", "85a873d4a86f1491"},
    {"no-bm25", 8, "41,481,312,490,584", "4e2d5cb5e8fb0853"},
    {"no-bm25", 9, "761,760,836,173,637", "ced37e8996838d34"},
    {"updated", 0, "877,891,937,938,857,874,942,903,935,859,939", "1ab873af69c2d142"},
    {"updated", 1, "632,272,868,781,343,879,41,250,239,922,673,507,963,984,449,819,809,758,718,135,149,601,608,403,53", "2066c008de6094b5"},
    {"updated", 2, "398,416,364,31,700,995,769,699,917,291,994,871,701,255,704,21,728,414,480,747,232,936,702,327,468", "aa43de768c90a5e2"},
    {"updated", 3, "206,818,372,309,419", "e184d74961f72436"},
    {"updated", 4, "624,600,364,916,674,675,252,534,766,923,595,708,917,880,703,25,940,873,46,23,857,874,9,966,936", "871d465179b0b59e"},
    {"updated", 5, "338,318,378,372,337,303,287,387,377,302,390,314,319,349,317,371,381,351,370,392,323,315,383,329,310", "b7d90e4f80ca23bc"},
    {"updated", 6, "649,473,739,82,230,348,224,202,992,323,545,518,738,585,448,728,936,603,949,950,517,917,1014,501,989", "c5709457869dd1ba"},
    {"updated", 7, "313,285,389,340,339,346,344,388,331,366,295,301,392,289,345,306,378,377,305,294,338,352,310,390,387", "68226397b0f1dcab"},
    {"updated", 8, "404,729,621,237,295,648,236,976,884,563,115,960,48,88,335,767,615,839,678,834,531,727,112,442,573", "cba0e4759aca8a2e"},
    {"updated", 9, "853,973,854,986,918,975,1001,934,870,873,951,999,875,919,872,987,988,900,856,924,940,874,888,985,935", "49b628d036216da8"},
    {"updated", 10, "512,240,863,511,501,548,475,917,965,856,668,173,761,931,215,547,535,216,318,34,989,784,532,828,212", "4bd20951197195a2"},
    {"updated", 11, "318,761,704,34,532,859,657,668,240,548,187", "71b8cfaf13795095"},
};


// A second corpus of the texts the first lacks: Persian and accented words, upper-case
// letters in symbols and paths, markdown sections, plain-text windows, JSON, lines longer
// than a chunk piece and files of several thousand lines.
const QStringList &persianWords()
{
    // Given as UTF-8 and decoded explicitly. Each of these letters takes two bytes in UTF-8, so a
    // position counted in bytes and one counted in characters drift apart in texts that hold them.
    static const QStringList w = {QString::fromUtf8("پرونده"), QString::fromUtf8("جستجو"),
                                  QString::fromUtf8("نمایه"), QString::fromUtf8("کاربر"),
                                  QString::fromUtf8("پیکربندی"), QString::fromUtf8("خطا"),
                                  QString::fromUtf8("پیام"), QString::fromUtf8("شاخه")};
    return w;
}

const QStringList &accentedWords()
{
    // Words whose letters lie partly outside ASCII, some already in upper case. Changing case is
    // not always letter for letter here: in upper case "Straße" becomes "STRASSE", one letter
    // longer.
    static const QStringList w = {QString::fromUtf8("café"), QString::fromUtf8("Straße"),
                                  QString::fromUtf8("naïve"), QString::fromUtf8("Ångström"),
                                  QString::fromUtf8("résumé"), QString::fromUtf8("ÉCOLE")};
    return w;
}

// Two draws a call, first the list and then the word. Persian and accented words come up one time
// in six each, and the ordinary words in the other four.
QString anyWord(Rng &r)
{
    switch (r.below(6)) {
    case 0:
        return persianWords()[r.below(persianWords().size())];
    case 1:
        return accentedWords()[r.below(accentedWords().size())];
    default:
        return pick(r);
    }
}

// Makes one file of the second corpus. The text is returned and the relative path is stored
// through the pointer, which must not be null. The kind is drawn here, so path and text belong
// together unless the caller drops one of them.
QString mixedFile(Rng &r, int n, QString *path)
{
    const QStringList dirs = {"Core", "net/Proto", "docs/fa", "notes", "data"};
    const QString dir = dirs[r.below(dirs.size())];
    const QString stem = camel(pick(r), pick(r)) + QString::number(n);
    QString out;
    // Markdown, plain text and JSON take one value of five each, and C++ the remaining two, so
    // about two files in five are C++.
    switch (r.below(5)) {
    case 0: { // markdown in Persian and English
        *path = QString("%1/%2.md").arg(dir, stem);
        // One to four sections of 2 to 13 lines. Headings carry no file number here, unlike those
        // of the first corpus, so the same heading can occur in several files.
        const int sections = 1 + r.below(4);
        for (int s = 0; s < sections; ++s) {
            const QString h2 = anyWord(r), h1 = anyWord(r);
            out += QString("## %1 %2\n\n").arg(h1, h2);
            const int lines = 2 + r.below(12);
            for (int l = 0; l < lines; ++l) {
                QStringList line;
                const int count = 3 + r.below(9);
                for (int k = 0; k < count; ++k)
                    line << anyWord(r);
                out += line.join(' ') + ".\n";
            }
            out += "\n";
        }
        break;
    }
    case 1: { // plain text: windows only, some long lines
        *path = QString("%1/%2.txt").arg(dir, stem);
        const int lines = 20 + r.below(200);
        for (int l = 0; l < lines; ++l) {
            QStringList line;
            // About one line in ten has 400 to 799 words, the others 2 to 13. The shortest word
            // has three letters, so with the spaces a long line has at least 400 * 3 + 399 = 1599
            // characters.
            const int count = r.below(10) == 0 ? 400 + r.below(400) : 2 + r.below(12);
            for (int k = 0; k < count; ++k)
                line << anyWord(r);
            out += line.join(' ') + "\n";
        }
        break;
    }
    case 2: { // JSON
        *path = QString("%1/%2.json").arg(dir, stem);
        out += "{\n";
        // Three to 22 entries, each written with a comma after it.
        const int keys = 3 + r.below(20);
        for (int k = 0; k < keys; ++k) {
            const QString v = anyWord(r), key = camel(pick(r), pick(r));
            out += QString("  \"%1\": \"%2\",\n").arg(key, v);
        }
        // The closing entry has no comma, so the list of entries above ends as valid JSON however
        // many were drawn.
        out += "  \"end\": true\n}\n";
        break;
    }
    default: { // a long C++ file with upper-case symbols and Persian comments
        *path = QString("%1/%2.cpp").arg(dir, stem);
        // From 3 to 42 classes, which makes the length of these files vary widely.
        const int fns = 3 + r.below(40);
        for (int f = 0; f < fns; ++f) {
            const QString b = pick(r), a = pick(r);
            // The first word gets a capital and the second is all in upper case: "mutex" and
            // "lock" give "MutexLOCK", and the class is then "MutexLOCKNode". One of the query
            // shapes builds the same form without the ending.
            const QString name = a.toUpper().left(1) + a.mid(1) + b.toUpper();
            out += QString("class %1Node {\npublic:\n").arg(name);
            const QString c1 = anyWord(r), c2 = anyWord(r);
            out += QString("    // %1 %2\n").arg(c1, c2);
            const QString p = pick(r);
            // The method takes the two words in the other order, as in "lockMutex0". The number is
            // only the position within the file, so the same method name can turn up in more than
            // one file.
            out += QString("    int %1(int %2)\n    {\n").arg(camel(b, a) + QString::number(f), p);
            const int body = 1 + r.below(30);
            for (int l = 0; l < body; ++l) {
                const QString x3 = pick(r), x2 = anyWord(r), x1 = pick(r);
                // The second half of the called name is the only draw made in this statement. The
                // quoted argument may be Persian or accented, so such words also stand inside code
                // and not just in comments.
                out += QString("        %1 += %2(\"%3\");\n").arg(x1, camel(x3, pick(r)), x2);
            }
            out += "        return 0;\n    }\n};\n\n";
        }
        break;
    }
    }
    Q_UNUSED(n);
    return out;
}

// Queries for the second corpus, again fixed by count and seed. They mix scripts and letter case,
// where the first list is plain lower-case and camel-case ASCII.
QList<Query> mixedQueries(int count, uint64_t seed)
{
    Rng r(seed);
    QList<Query> out;
    for (int i = 0; i < count; ++i) {
        Query q;
        switch (r.below(6)) {
        case 0:
            q.text = anyWord(r);
            break;
        case 1: {
            const QString b = anyWord(r), a = anyWord(r);
            q.text = a + " " + b;
            break;
        }
        case 2: {
            const QString b = pick(r), a = pick(r);
            // Spells the words as the class names of the C++ files do, such as "MutexLOCK", so the
            // query is the beginning of a possible symbol and not the whole of it.
            q.text = a.toUpper().left(1) + a.mid(1) + b.toUpper();
            break;
        }
        case 3: {
            const QString c = anyWord(r), b = anyWord(r), a = anyWord(r);
            // Only the first word is put in upper case, so a query can differ from the indexed
            // text in case for one term and not for the others. Persian has no letter case, and
            // such a word passes unchanged.
            q.text = a.toUpper() + " " + b + " " + c;
            break;
        }
        case 4:
            q.text = persianWords()[r.below(persianWords().size())] + " "
                + persianWords()[r.below(persianWords().size())];
            break;
        default: {
            const QString b = pick(r), a = pick(r);
            // Camel case inside an English question, without the number that ends the method names
            // in the files.
            q.text = "where is " + camel(a, b) + " handled";
            break;
        }
        }
        // A quarter of the queries ask for 7 hits and the rest keep 25, which is why the rows
        // below hold either 7 or 25 ids.
        if (r.below(4) == 0)
            q.limit = 7;
        // "Core/" starts with a capital as the folder does, and "docs/" reaches the files through
        // "docs/fa".
        if (r.below(6) == 0)
            q.prefixes = {r.below(2) ? QString("docs/") : QString("Core/")};
        out.append(q);
    }
    return out;
}

// Taken from the engine before the index was held in compact form.
const Row kMixedTable[] = {
    {"mixed", 0, "1299,1178,1234,1236,1235,1240,1241,1175,1174,1288,1302,1176,1180,1179,1289,1317,1220,1138,1219,1318,1128,1139,1129,1249,1248", "a8611661f80b3687"},
    {"mixed", 1, "352,353,204,205,889,140,1438", "adf8380a606c9ad1"},
    {"mixed", 2, "1340,1509,1176,665,1427,992,1173", "554872ec41880577"},
    {"mixed", 3, "173,480,1517,1046,1174,1426,258", "f894ccda854abe92"},
    {"mixed", 4, "290,291,156,356,357,157,311,180,181,221,214,191,222,215,310,67,68,33,335,34,110,334,194,324,223", "c3c9a9301a196810"},
    {"mixed", 5, "1384,1385,1538,1537,1080,1081,1195,158,1196,270,159,446,271,447,916,1314,1313,573,372,574,90,399,733,917,91", "853c88513baa69b9"},
    {"mixed", 6, "168,130,254,89,169,234,235", "1e21b1f0c8d5c19f"},
    {"mixed", 7, "311,310,1003,1447,1002,557,558,1309,1010,240,1011,804,923,849,1260,1553,148,850,1261,134,1554,135,15,730,1287", "d086bebbef5e6204"},
    {"mixed", 8, "98,1346,69,99,1347,863,629,70,1543,1187,1541,1542,1544,1525,864,630,1188,1526,991,446,1227,1594,672,1292,1110", "afc787bdaf835916"},
    {"mixed", 9, "173,786,787,909,1426,1176,480,1422,1604,1174,258,1046,1585,1240,388,1425,484,663,1509,1235,658,640,655,659,985", "570637d812e143d6"},
    {"mixed", 10, "246,247,13,14,336,337,348,349,59,41,214,379,60,62,281,378,324,242,208,114,75,280,209,260,325", "40f1ef37f21a218a"},
    {"mixed", 11, "1263,1262,1187,5,1359,1064,567,551,568,552,1472,1473,1358,280,720,327,326,1277,1123,763,1122,1164,954,48,762", "c74d4a68ee33253b"},
    {"mixed", 12, "1443,1191,1192,1442,1308,27,1307", "efc460efe0bc5aa0"},
    {"mixed", 13, "1362,826,831,1062,825,1363,832,1063,1390,442,69,484,1151,443,1391,1527,1544,47,372,881,1321,48,398,882,573", "7e9d027558c46aab"},
    {"mixed", 14, "1303,1304,420,1177,421,508,1205", "d02dd143a8b9b008"},
    {"mixed", 15, "1176,1239,1227,1165,1166,1228,1256,1257,1241,1305,1240,1236,1175,1234,1215,1174,1235,1218,1301,1217,1244,1216,1183,1184,1245", "9a07c62364ed921b"},
    {"mixed", 16, "1219,1126,1220,1127,1305,1306,1173,1193,1164,1194,1175,1163,1138,1196,1234,1148,1139,1149,1240,1263,1114,1291,1290,1235,1169", "95e3949d2b102151"},
    {"mixed", 17, "82,24,23,81,286,263,262,83,376,297,259,257,377,176,354,383,39,40,296,382,11,256,75,76,374", "6de12a57efb61f22"},
    {"mixed", 18, "1178,1511,1017,1517,904,1338,1046,1047,1240,258,1604,658,259,1235,666,1234,1585,257,985,389,1426,387,172,385,174", "766b740f0a5303df"},
    {"mixed", 19, "869,727,726,1092,870,1093,1343", "9232672a25be7637"},
    {"mixed", 20, "1509,1178,912,1299,481,852,1518", "266917022deeac50"},
    {"mixed", 21, "739,738,1301,1470,1557,36,35,1558,823,1442,1471,647,240,8,1443,243,824,242,241,7,408,604,1353,603,841", "5fd4cdddc9d6f74d"},
    {"mixed", 22, "510,340,341,264,860,962,859,1308,963,1579,1307,1152,265,1580,1383,1382,7,1081,369,757,1578,1080,1396,756,370", "c1b741cb7559ccac"},
    {"mixed", 23, "1178,1511,1017,1517,904,1338,1046", "63eea9c177ec39f2"},
    {"mixed", 24, "198,15,1602,212,1603,16,1112", "79c2371da94eefb5"},
    {"mixed", 25, "1540,1539,557,558,637,638,316,240,1319,589,241,590,1320,828,1486,585,1031,1501,820,1500,914,317,1032,586,827", "a6cd5a7f95b2f1ad"},
    {"mixed", 26, "164,358,165,924,128,129,359", "be3a925179346727"},
    {"mixed", 27, "1514,1222,885,1177,1516,794,1108,630,629,1418,3,481,903,1238,1419,791,213,538,886,197,1093,258,4,385,418", "a2c20c460b1bea87"},
    {"mixed", 28, "255,1504,500,176,582,242,1468", "3b4d292e356c485c"},
    {"mixed", 29, "352,353,1301,140,1228,27,28", "2f6fb0e9882a6554"},
    {"mixed", 30, "1509,1178,912,470,485,1299,1512,481,852,1518,1505,789,1341,81,82,991,258,387,1426,791,1468,1338,985,539,83", "ce4b0346c4e6620e"},
    {"mixed", 31, "1178,1518,483,912,1512,1016,481", "cb6b9832f0555b34"},
    {"mixed", 32, "80,1576,1516,1176,481,175,893,386,1575,791,991,639,1300,894,786,257,1338,512,1234,513,1340,542,1130,69,987", "7f9620b2495d74e3"},
    {"mixed", 33, "1283,1282,746,747,335,334,1358,1359,138,1027,139,1028,1482,5,232,118,1483,233,238,6,119,239,279,1292,1596", "f1c7e1158b8c8ac0"},
    {"mixed", 34, "668,1512,1177,904,485,1467,386,1299,992,791,385,1047,387,513,790,670,512,1517,258,254,906,660,257,1240,384", "8418f4c76ad06fdc"},
    {"mixed", 35, "199,502,580,204,579,503,316,317,205,1100,1002,1208,1207,511,1374,1112,1289,1288,441,1101,780,1113,1003,1065,1064", "ef9336bb9025e976"},
    {"mixed", 36, "909,912,1512,386,1299,1585,640,253,1341,1424,1176,257,662,661,80,1234,715,666,481,1175,388,989,1469,385,383", "4c8c68cad3b09b42"},
    {"mixed", 37, "1339,1517,1604,1237,1469,659,1338,1174,1427,258,1046,388,257,1422,984,83,658,1175,668,1045,1426,793,1235,790,1047", "3e4a2094a032d62a"},
    {"mixed", 38, "1505,1338,668,992,904,1017,254,482,174,790,990,1427,1604,791,1045,1240,793,910,1241,984,259,907,385,658,906", "e7afe6f77b141e23"},
    {"mixed", 39, "1514,1512,1467,255,1515,786,383,512,791,1422,792,83,258,660,385,661,903,387,989,662,984,908,910,513,1337", "5d81fbd18be772e0"},
    {"mixed-updated", 0, "1170,1169,1115,1141,1332,1331,1114,1245,1140,1289,1244,1334,1121,1333,1182,1135,1134,1269,1181,1217,1218,1188,1120,1268,1117", "1f806eb7e165cc14"},
    {"mixed-updated", 1, "173,786,787,909,1426,1176,1422", "643b671a7bfd6174"},
    {"mixed-updated", 2, "531,532,601,309,1392,1435,308", "16a435d9af5544b8"},
    {"mixed-updated", 3, "1606,1299,852,1468,82,1426,81,484,851,258,387,30,1502,1338,655,662,29,791,660,716,912,1234,792,386,1427", "6b89961171ea0859"},
    {"mixed-updated", 4, "903,1515,483,254,912,1238,791", "aaf36fde85da2ca1"},
    {"mixed-updated", 5, "992,1338,1512,1017,482,666,1470,174,1427,1301,1504,176,1471,790,1235,791,909,80,1240,663,657,512,1299,387,1047", "8e133220aa6e8814"},
    {"mixed-updated", 6, "255,51,80,336,36,35,8,243,383,220,242,50,176,221,7,84,81,122,83,85,258,240,82,173,79", "9596b1dfabd50a3d"},
    {"mixed-updated", 7, "1467,1016,1238,1177,1510,1236,670,1502,660,385,258,1339,903,384,1517,257,387,1337,513,908,1336,512,386,383,1422", "c43bdc3de1c7196e"},
    {"mixed-updated", 8, "39,40,354,262,255,265,263", "f5f623e98bd501cc"},
    {"mixed-updated", 9, "1236,484,1299,481,1016,258,1509", "95c4acffb5803a0e"},
    {"mixed-updated", 10, "787,993,786,388,1240,389,1517,1604,387,1241,1301,1426,173,1511,909,1046,658,1422,1174,1108,1016,1047,259,257,655", "2852084f53e36d59"},
    {"mixed-updated", 11, "161,160,654,581,1442,1443,653", "8dfd19d28011f929"},
    {"mixed-updated", 12, "294,295,179,306,31,307,180,32,111,144,110,181,82,132,331,81,133,330,222,145,223,100,219,167,101", "bf4f1a22fbff1561"},
    {"mixed-updated", 13, "363,392,362,8,1494,1286,1495,693,7,105,393,1604,1551,1287,694,1129,1552,1270,455,376,1271,1504,1178,1128,1176", "9fd919ff1dcfd89f"},
    {"mixed-updated", 14, "134,77,265,281,280,36,339", "c9af0c2996d3f521"},
};

// Feeds the tree, the rewritten file (seed + 7) and the three query lists (seed, + 1, + 2).
// Another value makes other files and questions, and the rows of the first table no longer apply.
constexpr uint64_t kSeed = 171;
// The same for the second corpus: its files start from 523000 to 523119 and its query lists from
// 523 and 524.
constexpr uint64_t kMixedSeed = 523;

// Each answer of the engine against its recorded row, or, with `sameAs`, against the answer
// an earlier phase of the same run gave to the same query. With `print` the rows are printed.
struct TableCheck
{
    // Takes the table as an array by reference, so its length is part of the type and the loop can
    // run over tables of different sizes without a count being passed.
    template <class Table>
    TableCheck(RetrievalEngine *e, bool p, const Table &table)
        : engine(e)
        , print(p)
    {
        // Rows are keyed as "fresh/7", phase and index, so their order in the table does not
        // matter. A row without a phase is passed over.
        for (const Row &row : table) {
            if (row.phase)
                expected.insert(QString("%1/%2").arg(row.phase).arg(row.query), row);
        }
    }

    // Runs one phase: it searches for each query, remembers the answer, then prints or compares
    // it. The QVERIFY2 macros return from this function only and not from the test slot, so a
    // caller that must not go on asks QTest::currentTestFailed() afterwards.
    void operator()(const char *phase, const QList<Query> &queries, const char *sameAs = nullptr)
    {
        for (int i = 0; i < queries.size(); ++i) {
            const Query &q = queries.at(i);
            const QList<CodebaseHit> hits = engine->hybridSearch(q.text, q.limit, q.prefixes);
            // Stored before any comparison and in print mode too, so a later phase can name this
            // one in `sameAs`.
            answers.insert(QString("%1/%2").arg(phase).arg(i), {hitIds(hits), hitsDigest(hits)});
            if (print) {
                // Written in the form of the table's source, ready to be pasted. A phase compared
                // with an earlier one has no rows of its own and prints nothing.
                if (!sameAs)
                    std::printf("    {\"%s\", %d, \"%s\", \"%s\"},\n", phase, i,
                                qPrintable(hitIds(hits)), qPrintable(hitsDigest(hits)));
                continue;
            }
            // With phase "reloaded", `sameAs` "updated" and i = 3 the key is "updated/3". The two
            // phases must therefore ask the same queries in the same order.
            const QString key = QString("%1/%2").arg(sameAs ? sameAs : phase).arg(i);
            QString ids;
            QString digest;
            if (sameAs) {
                // Without this a mistyped phase would compare with the empty strings that value()
                // returns for an absent key, and a search without hits would have the expected
                // ids.
                QVERIFY2(answers.contains(key), qPrintable(key));
                ids = answers.value(key).first;
                digest = answers.value(key).second;
            } else {
                QVERIFY2(expected.contains(key), qPrintable(key));
                ids = QLatin1String(expected.value(key).ids);
                digest = QLatin1String(expected.value(key).digest);
            }
            // The ids come first, since a change in ranking is easiest to read from the two lists.
            // If they agree and the digest below does not, the same chunks came in the same order
            // but a score, line, symbol, kind or snippet differs.
            QVERIFY2(hitIds(hits) == ids,
                     qPrintable(QString("%1/%2 \"%3\": %4, not %5")
                                    .arg(phase).arg(i).arg(q.text, hitIds(hits), ids)));
            QVERIFY2(hitsDigest(hits) == digest,
                     qPrintable(QString("%1/%2 \"%3\": fields differ").arg(phase).arg(i).arg(q.text)));
            // Reached only after both comparisons hold, so it counts matched answers; in print
            // mode it stays 0.
            ++checked;
        }
    }

    // Not owned. The engine has to outlive this object, which the test slots ensure by keeping
    // both as locals and declaring the engine's holder first.
    RetrievalEngine *engine;
    bool print;
    QHash<QString, Row> expected;
    // Ids and digest of the answers given in this run, under the same kind of key as the recorded
    // rows. One object must serve all phases of a test for a later phase to find them.
    QHash<QString, QPair<QString, QString>> answers;
    int checked = 0;
};

} // namespace

// Qt Test runs each private slot as a test of its own. The two share no state: each opens its own
// workspace, fills it and makes its own keyword index, so either can be run alone.
class HybridTableTest : public QObject
{
    Q_OBJECT

private slots:
    void table()
    {
        // An unset variable or one that is no number reads as 0, so checking is the default and
        // only the value 1 turns on printing.
        const bool print = qEnvironmentVariableIntValue("VORLIX_PRINT_HYBRID_TABLE") == 1;
        Opened o;
        // Declared after `o`, so it is destroyed first at the end of the slot. The engine is
        // handed a plain pointer to it, which is why the last statement takes it away again.
        CodebaseIndex bm25(o.fixture.workspace());
        o.engine->setCodebaseIndex(&bm25);
        // The whole tree is written before the rebuild, so the first index covers all 180 files at
        // once.
        for (int n = 0; n < 180; ++n) {
            const auto file = generated(kSeed, n);
            o.fixture.write(file.first, file.second.toUtf8());
        }
        o.engine->rebuild();
        // The first phase is recorded with the keyword index in use, so the test stops here if
        // that index is not ready.
        QVERIFY(bm25.isReady());
        QList<LspWorkspaceSymbol> symbols;
        // Every seventh file gets a symbol: n = 0, 7, up to 175, which makes 26. The text is
        // generated again and not read back, since the same seed and n give the same file.
        for (int n = 0; n < 180; n += 7) {
            const auto file = generated(kSeed, n);
            const QStringList lines = file.second.split('\n');
            // There are 63 words and n is a multiple of 7, so the names repeat: 7 and 70 both give
            // "handlerThing", in different files. The text ends in a newline, so the split has one
            // empty element too many; with 40 lines, n = 175 gives 1 + 175 % 40 = 16, always
            // within the file. The max keeps the divisor from being 0.
            symbols.append({words()[n % words().size()] + "Thing", {}, {}, file.first, 0,
                            1 + n % std::max<int>(1, int(lines.size()) - 1), 1});
        }
        o.engine->setWorkspaceSymbols(symbols);

        // Used for all the phases below, since "reloaded" is compared with the answers that
        // "updated" leaves in it.
        TableCheck check(o.engine.get(), print, kTable);

        check("fresh", seededQueries(50, kSeed));
        if (QTest::currentTestFailed())
            return;

        // The keyword leg off: embeddings and boosts alone.
        o.engine->setCodebaseIndex(nullptr);
        check("no-bm25", seededQueries(10, kSeed + 1));
        // Put back ahead of the failure check, so the index is in place for the file changes and
        // the phase after them.
        o.engine->setCodebaseIndex(&bm25);
        if (QTest::currentTestFailed())
            return;

        // One file rewritten, one removed, one added, then flushed.
        const auto first = generated(kSeed, 3);
        const auto second = generated(kSeed, 11);
        // The path is that of file 3 in the tree, but the text comes from seed 178. The path
        // generated with that text is dropped, so its kind need not fit the extension of the file
        // it replaces.
        o.fixture.write(first.first, generated(kSeed + 7, 3).second.toUtf8());
        // Checked because a file that was not there to remove would leave the tree unchanged, and
        // the "updated" rows would then be compared with another state.
        QVERIFY(QFile::remove(o.fixture.path(second.first)));
        Rng extra(99);
        // The number 999 gives function names from 9990 on, while those in the tree end below
        // 1800, so the added file brings no name that already exists.
        o.fixture.write("net/added_socket.py", pyFile(extra, 999).toUtf8());
        // One flush each, so new chunk ids do not hang on the order of a set of paths.
        for (const QString &rel : {first.first, second.first, QString("net/added_socket.py")}) {
            // The removed file is reported by the same call as the rewritten and the added one;
            // the call gets only the path and not what happened to it.
            o.engine->noteFileChanged(o.fixture.path(rel));
            o.engine->flush();
        }
        check("updated", seededQueries(12, kSeed + 2));
        if (QTest::currentTestFailed())
            return;

        // Chunk ids and answers survive a rebuild that reads the saved index: each is the one
        // given before the save, ties included (they fall in chunk id order either way).
        o.engine->rebuild();
        check("reloaded", seededQueries(12, kSeed + 2), "updated");
        // 50 + 10 + 12 + 12 comparisons over the four phases. The total catches a phase that ended
        // early or a list that became shorter. Print mode compares nothing, so it is left out.
        if (!print)
            QCOMPARE(check.checked, 84);
        o.engine->setCodebaseIndex(nullptr);
    }

    // The same course over the second corpus: build, query, change three files, query, reload,
    // query again. No workspace symbols are set here, and the keyword index stays attached
    // throughout.
    void mixedTable()
    {
        const bool print = qEnvironmentVariableIntValue("VORLIX_PRINT_HYBRID_TABLE") == 1;
        Opened o;
        CodebaseIndex bm25(o.fixture.workspace());
        o.engine->setCodebaseIndex(&bm25);
        QStringList paths;
        for (int n = 0; n < 120; ++n) {
            // One generator per file, as in the first tree, with file 5 starting from 523005.
            Rng r(kMixedSeed * 1000 + uint64_t(n));
            QString path;
            // The path is filled in by this call, so it has to come before the write.
            const QString text = mixedFile(r, n, &path);
            o.fixture.write(path, text.toUtf8());
            paths << path;
        }
        o.engine->rebuild();
        QVERIFY(bm25.isReady());

        TableCheck check(o.engine.get(), print, kMixedTable);
        check("mixed", mixedQueries(40, kMixedSeed));
        if (QTest::currentTestFailed())
            return;

        // Two files rewritten with other text and one removed, each flushed on its own.
        for (int k : {5, 17, 40}) {
            // Paths were appended in the order of n, so index k is the file generated with number
            // k.
            const QString rel = paths.at(k);
            if (k == 40) {
                QVERIFY(QFile::remove(o.fixture.path(rel)));
            } else {
                // The factor 7777 gives seeds far from those of the first writing: file 5 goes
                // from 523005 to 4067376 and so gets other text.
                Rng r(kMixedSeed * 7777 + uint64_t(k));
                // The new text draws a path as well, which is dropped: the file must keep its old
                // path to count as rewritten. Its text may therefore be of another kind than its
                // extension says.
                QString ignored;
                o.fixture.write(rel, mixedFile(r, k, &ignored).toUtf8());
            }
            // Reached for the rewritten files and the removed one alike, with the flush before the
            // next file is touched, so the three changes go in one at a time and in this order.
            o.engine->noteFileChanged(o.fixture.path(rel));
            o.engine->flush();
        }
        check("mixed-updated", mixedQueries(15, kMixedSeed + 1));
        if (QTest::currentTestFailed())
            return;
        // Nothing on disk has changed since the last flush, so the answers that follow must equal
        // those of "mixed-updated" for the same 15 queries.
        o.engine->rebuild();
        check("mixed-reloaded", mixedQueries(15, kMixedSeed + 1), "mixed-updated");
        // 40 + 15 + 15 comparisons, again only when answers are checked and not printed.
        if (!print)
            QCOMPARE(check.checked, 70);
        // Detaches the index before it is destroyed at the end of the slot, ahead of the engine.
        o.engine->setCodebaseIndex(nullptr);
    }
};

// Supplies main(). The test class with its Q_OBJECT macro is defined in a source file and not in a
// header, so the code moc generates for it has to be included after the class.
QTEST_MAIN(HybridTableTest)
#include "tst_hybrid_table.moc"
