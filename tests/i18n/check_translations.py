#!/usr/bin/env python3
"""Checks translation files that lupdate has just refreshed from the sources.

check_translations.py <vorlix_en.ts> <vorlix_fa_IR.ts>

Persian: every text of every context lupdate finds in the sources must be translated
(present, finished, not empty) with the same %1..%9 and %n markers as its source. English: every text
that counts (%n) must have its finished plural forms, each with the source's markers.
Prints one line per fault and exits 1 when there is any."""
import re
import sys
import xml.etree.ElementTree as ET

MARKER = re.compile(r"%(?:L?n|L?[1-9])")


def markers(text):
    return sorted(m.replace("L", "") for m in MARKER.findall(text or ""))


def forms(message):
    translation = message.find("translation")
    if translation is None:
        return None, None
    kind = translation.get("type") or ""
    if message.get("numerus") == "yes":
        return kind, [f.text or "" for f in translation.findall("numerusform")]
    return kind, [translation.text or ""]


def check(path, wanted, faults):
    root = ET.parse(path).getroot()
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            if not wanted(name, message):
                continue
            kind, texts = forms(message)
            where = "%s: %s: %r" % (path.rsplit("/", 1)[-1], name, source[:80])
            if kind in ("vanished", "obsolete"):
                continue
            if texts is None or kind == "unfinished":
                faults.append(where + " is not translated")
                continue
            if not texts or any(not t.strip() for t in texts):
                faults.append(where + " has an empty translation")
                continue
            for text in texts:
                if markers(text) != markers(source):
                    faults.append("%s: markers %s differ from %s" % (where, markers(text), markers(source)))


def main():
    english, persian = sys.argv[1], sys.argv[2]
    faults = []
    check(english, lambda name, m: m.get("numerus") == "yes", faults)
    check(persian, lambda name, m: True, faults)
    for fault in faults:
        print(fault)
    print("%d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
