#!/usr/bin/python3
"""The six expressions that find tool calls and thinking written into model text, applied
with Python's re engine to the fixtures given on stdin (a JSON list of ASCII strings).
Prints, per expression name, per fixture, the matches as [start, end, group 1 or null]."""

import json
import re
import sys

A = "antml" + ":"  # the tag namespace prefix
PATTERNS = {
    "think": r"<(?:%s)?thinking>([\s\S]*?)</(?:%s)?thinking>" % (A, A),
    "fence": r"```(?:tool_calls|tool_call)\b[^\n]*\n?",
    "invoke": r"""<(?:%s)?invoke\s+name\s*=\s*["']([^"']+)["'][^>]*>""" % A,
    "param": r"""<(?:%s)?parameter\s+name\s*=\s*["']([^"']+)["'][^>]*>""" % A,
    "fn": r"""<(?:%s)?function\s*=\s*["']?([^\s>"']+)["']?\s*>""" % A,
    "p2": r"""<parameter\s*=\s*["']?([^\s>"']+)["']?\s*>""",
}

fixtures = json.load(sys.stdin)
out = {}
for name, source in PATTERNS.items():
    regex = re.compile(source, re.IGNORECASE)
    rows = []
    for text in fixtures:
        matches = []
        for m in regex.finditer(text):
            group = m.group(1) if regex.groups else None
            matches.append([m.start(), m.end(), group])
        rows.append(matches)
    out[name] = rows
json.dump(out, sys.stdout)
