/*
 * Supplies a fixed list of search patterns, plain text and regular expressions mixed, built anew
 * on each call.
 */
#pragma once

// The grep queries the n-gram benchmarks time against rg over /usr/include.

#include <QList>
#include <QString>

namespace BenchGrepQueries {

struct Query
{
    QString pattern;
    // True when pattern is regex syntax: uint(8|16)_t then stands for uint8_t or uint16_t, not for
    // its literal characters.
    bool regex;
};

inline QList<Query> all()
{
    // Backslashes are doubled for C++, so "malloc\\(" holds malloc\( and matches a real
    // parenthesis.
    return {
        {"int", false}, {"size_t", false}, {"pthread_mutex_lock", false}, {"EXIT_FAILURE", false},
        {"__attribute__", false}, {"memcpy", false}, {"struct stat", false},
        {"sigaction", false}, {"SOCK_STREAM", false}, {"getaddrinfo", false},
        {"__BEGIN_DECLS", false}, {"Q_OBJECT", false}, {"namespace std", false},
        {"inline_namespace_xyzzy", false}, {"malloc\\(", true}, {"#define\\s+EINVAL", true},
        {"struct\\s+timespec", true}, {"uint(8|16)_t", true}, {"(?i)copyright", true},
        {"\\berrno\\b", true},
    };
}

} // namespace BenchGrepQueries
