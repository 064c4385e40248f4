#!/usr/bin/python3
"""Reads every .html file of a folder with html5lib and fails on an anchor inside an anchor,
on "<" inside an attribute value and on application links that are not file links.

The source's own tags are read (the tokenizer), since the tree builder would quietly close
an outer anchor before an inner one."""
import os
import sys

import html5lib
from html5lib._tokenizer import HTMLTokenizer
from html5lib.constants import tokenTypes

START = tokenTypes["StartTag"]
END = tokenTypes["EndTag"]


def check(text):
    problems = []
    html5lib.parse(text)  # the whole document must parse
    depth = 0
    for token in HTMLTokenizer(text):
        if token["type"] == START:
            attrs = token["data"]
            for name, value in attrs.items():
                if "<" in value:
                    problems.append("'<' in attribute %s=%r" % (name, value))
            if token["name"] == "a":
                if depth > 0:
                    problems.append("an <a> inside an <a>")
                depth += 1
                href = attrs.get("href", "")
                scheme = href.split(":", 1)[0].strip().lower() if ":" in href else ""
                if scheme == "vorlix" and not href.startswith("vorlix://file"):
                    problems.append("application link %r" % href)
        elif token["type"] == END and token["name"] == "a":
            depth = max(0, depth - 1)
    return problems


def main():
    folder = sys.argv[1]
    failed = False
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".html"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        for problem in check(text):
            failed = True
            print("%s: %s" % (name, problem))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
