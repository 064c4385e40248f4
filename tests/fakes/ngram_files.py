#!/usr/bin/env python3
"""Reads an n-gram index folder ("index.bin", "postings.bin") and prints it as JSON:
{"version": 1, "files": [{"path", "hash" (decimal string), "removed"}],
 "grams": {"<gram>": [ids...]}}. Exits 1 on a malformed file."""
import json
import struct
import sys


def main(folder):
    with open(folder + "/index.bin", "rb") as f:
        index = f.read()
    with open(folder + "/postings.bin", "rb") as f:
        postings = f.read()
    pos = 0

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(index):
            raise ValueError("index.bin ends early")
        values = struct.unpack_from(fmt, index, pos)
        pos += size
        return values

    if index[:4] != b"VXI2":
        raise ValueError("bad magic")
    pos = 4
    (version,) = take("<I")
    (entries,) = take("<i")
    files = []
    for _ in range(entries):
        (length,) = take("<I")
        if length == 0xFFFFFFFF:
            path = None
        else:
            if pos + length > len(index):
                raise ValueError("path ends early")
            path = index[pos:pos + length].decode("utf-16-le")
            pos += length
        (content_hash, removed) = take("<qb")
        files.append({"path": path if path is not None else "", "hash": str(content_hash),
                      "removed": 1 if removed else 0})
    (gram_count,) = take("<I")
    grams = {}
    for _ in range(gram_count):
        gram, offset, count = take("<III")
        end = 4 * (offset + count)
        if end > len(postings):
            raise ValueError("postings.bin ends early")
        grams[str(gram)] = list(struct.unpack_from("<%di" % count, postings, 4 * offset))
    json.dump({"version": version, "files": files, "grams": grams}, sys.stdout)


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except (OSError, ValueError, struct.error) as e:
        print(e, file=sys.stderr)
        sys.exit(1)
