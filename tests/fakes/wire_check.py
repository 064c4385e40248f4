#!/usr/bin/python3
"""Independent protobuf peer for the wire tests.

Uses Debian's protobuf library and a module that protoc generated from a .proto
file in this folder. Modes (requests on standard input, one answer line each):

  random TYPE SEED COUNT  print COUNT seeded random messages of TYPE as JSON lines
                          {"hex": ..., "fields": [...]} (fields in wire order)
  groups TYPE SEED COUNT  the same for messages of random schemas built at run time
                          (TYPE is not used): groups, negative int64, field numbers
                          up to 2^29 - 1, and unknown fields at every depth, made
                          by reading each message with a schema that lacks some of
                          its fields; groups are not listed, as a schema-less
                          reader skips them
  decode TYPE             read hex lines, print each message as JSON
                          (MessageToDict, proto field names; "_unknown" counts
                          fields the schema does not know)
  encode TYPE             read JSON lines (ParseDict), print each message as hex

In the JSON, 64-bit integers are strings and bytes are base64.
"""

import argparse
import importlib
import json
import random
import sys

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory
from google.protobuf.descriptor import FieldDescriptor as FD

WIRE_TYPES = {
    FD.TYPE_UINT64: 0, FD.TYPE_INT64: 0, FD.TYPE_UINT32: 0, FD.TYPE_INT32: 0,
    FD.TYPE_BOOL: 0, FD.TYPE_ENUM: 0,
    FD.TYPE_FIXED64: 1, FD.TYPE_SFIXED64: 1, FD.TYPE_DOUBLE: 1,
    FD.TYPE_STRING: 2, FD.TYPE_BYTES: 2, FD.TYPE_MESSAGE: 2,
    FD.TYPE_FIXED32: 5, FD.TYPE_SFIXED32: 5, FD.TYPE_FLOAT: 5,
    FD.TYPE_GROUP: 3,
}

# Fields the schema does not know, by wire type.
UNKNOWN_TYPE_NAMES = {0: "uint64", 1: "fixed64", 2: "bytes", 5: "fixed32"}

TYPE_NAMES = {
    FD.TYPE_UINT64: "uint64", FD.TYPE_INT64: "int64", FD.TYPE_UINT32: "uint32",
    FD.TYPE_INT32: "int32", FD.TYPE_BOOL: "bool", FD.TYPE_ENUM: "enum",
    FD.TYPE_FIXED64: "fixed64", FD.TYPE_SFIXED64: "sfixed64", FD.TYPE_DOUBLE: "double",
    FD.TYPE_STRING: "string", FD.TYPE_BYTES: "bytes", FD.TYPE_MESSAGE: "message",
    FD.TYPE_FIXED32: "fixed32", FD.TYPE_SFIXED32: "sfixed32", FD.TYPE_FLOAT: "float",
}

# Letters of one, two, three and four UTF-8 bytes.
TEXT_POOL = "abcXYZ 09_-{}\"\\\n\téß€中文😀🎉"


def message_class(module, name):
    obj = module
    for part in name.split("."):
        obj = getattr(obj, part)
    return obj


def describe(message):
    """The fields of a message as they go on the wire: field-number order, repeated
    values expanded in order, then the unknown fields in the order they came.
    Groups, known or not, are left out."""
    out = []
    for fd, value in message.ListFields():
        if fd.type == FD.TYPE_GROUP:
            continue
        values = value if fd.label == FD.LABEL_REPEATED else [value]
        for v in values:
            entry = {"number": fd.number, "wire_type": WIRE_TYPES[fd.type],
                     "type": TYPE_NAMES[fd.type]}
            if fd.type == FD.TYPE_MESSAGE:
                entry["hex"] = v.SerializeToString().hex()
                entry["fields"] = describe(v)
            elif fd.type == FD.TYPE_STRING:
                entry["value"] = v
            elif fd.type == FD.TYPE_BYTES:
                entry["value"] = v.hex()
            elif fd.type == FD.TYPE_BOOL:
                entry["value"] = "1" if v else "0"
            else:
                entry["value"] = str(v)
            out.append(entry)
    for unknown in message.UnknownFields():
        if unknown.wire_type not in UNKNOWN_TYPE_NAMES:
            continue
        entry = {"number": unknown.field_number, "wire_type": unknown.wire_type,
                 "type": UNKNOWN_TYPE_NAMES[unknown.wire_type], "unknown": True}
        if unknown.wire_type == 2:
            entry["value"] = unknown.data.hex()
        else:
            entry["value"] = str(unknown.data)
        out.append(entry)
    return out


def random_scalar(rng, fd):
    t = fd.type
    if t == FD.TYPE_UINT64:
        return rng.getrandbits(rng.randint(1, 64))
    if t == FD.TYPE_INT64:
        return rng.randint(-(1 << 63), (1 << 63) - 1) >> rng.randint(0, 62)
    if t == FD.TYPE_BOOL:
        return rng.random() < 0.5
    if t == FD.TYPE_FIXED64:
        return rng.getrandbits(64)
    if t == FD.TYPE_FIXED32:
        return rng.getrandbits(32)
    if t == FD.TYPE_STRING:
        return "".join(rng.choice(TEXT_POOL) for _ in range(rng.randint(0, 24)))
    if t == FD.TYPE_BYTES:
        # Up to 300 bytes, so some lengths need two varint bytes.
        return bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 5, 40, 130, 300])))
    raise ValueError("no generator for %s" % fd.full_name)


def fill_random(rng, message, depth=0):
    for fd in message.DESCRIPTOR.fields:
        if fd.type == FD.TYPE_MESSAGE:
            if depth < 2 and rng.random() < 0.5:
                fill_random(rng, getattr(message, fd.name), depth + 1)
                # An empty nested message is still present.
                getattr(message, fd.name).SetInParent()
            continue
        if fd.label == FD.LABEL_REPEATED:
            for _ in range(rng.randint(0, 3)):
                getattr(message, fd.name).append(random_scalar(rng, fd))
        elif rng.random() < 0.6:
            setattr(message, fd.name, random_scalar(rng, fd))


GROUP_SCALARS = [FD.TYPE_INT64, FD.TYPE_UINT64, FD.TYPE_BOOL, FD.TYPE_STRING,
                 FD.TYPE_BYTES, FD.TYPE_FIXED64, FD.TYPE_FIXED32]


def random_field_numbers(rng, count):
    numbers = set()
    while len(numbers) < count:
        n = rng.randint(1, 40) if rng.random() < 0.6 else rng.randint(1, (1 << 29) - 1)
        if not 19000 <= n <= 19999:  # reserved by protobuf
            numbers.add(n)
    return sorted(numbers, key=lambda _: rng.random())


def random_schema(rng, index):
    """A file of writer types W0..W4 and reader types R0..R4 that lack about a third
    of the writer's fields. Type k may hold messages and groups of types k+1 and k+2
    only, so nesting ends."""
    FDP = descriptor_pb2.FieldDescriptorProto
    package = "randwire%d" % index
    fdp = descriptor_pb2.FileDescriptorProto(name=package + ".proto", package=package,
                                             syntax="proto2")
    levels = 5
    plans = []
    for level in range(levels):
        fields = []
        for number in random_field_numbers(rng, rng.randint(3, 9)):
            kinds = list(GROUP_SCALARS)
            if level + 1 < levels:
                kinds += ["message", "group", "group"]
            kind = rng.choice(kinds)
            target = min(levels - 1, level + rng.randint(1, 2))
            repeated = rng.random() < 0.3
            keep = rng.random() < 0.7
            fields.append((number, kind, target, repeated, keep))
        plans.append(fields)
    for prefix in ("W", "R"):
        for level, fields in enumerate(plans):
            msg = fdp.message_type.add(name="%s%d" % (prefix, level))
            for number, kind, target, repeated, keep in fields:
                if prefix == "R" and not keep:
                    continue
                field = msg.field.add(name="f%d" % number, number=number,
                                      label=FDP.LABEL_REPEATED if repeated else FDP.LABEL_OPTIONAL)
                if kind == "message":
                    field.type = FDP.TYPE_MESSAGE
                    field.type_name = ".%s.%s%d" % (package, prefix, target)
                elif kind == "group":
                    field.type = FDP.TYPE_GROUP
                    field.type_name = ".%s.%s%d" % (package, prefix, target)
                else:
                    field.type = kind
    pool = descriptor_pool.DescriptorPool()
    pool.Add(fdp)
    factory = message_factory.MessageFactory(pool)
    return (factory.GetPrototype(pool.FindMessageTypeByName(package + ".W0")),
            factory.GetPrototype(pool.FindMessageTypeByName(package + ".R0")))


def fill_any(rng, message, depth=0):
    for fd in message.DESCRIPTOR.fields:
        if rng.random() < 0.35:
            continue
        if fd.type in (FD.TYPE_MESSAGE, FD.TYPE_GROUP):
            if fd.label == FD.LABEL_REPEATED:
                for _ in range(rng.randint(1, 2)):
                    fill_any(rng, getattr(message, fd.name).add(), depth + 1)
            else:
                sub = getattr(message, fd.name)
                fill_any(rng, sub, depth + 1)
                sub.SetInParent()
        elif fd.label == FD.LABEL_REPEATED:
            for _ in range(rng.randint(1, 3)):
                getattr(message, fd.name).append(random_scalar(rng, fd))
        else:
            setattr(message, fd.name, random_scalar(rng, fd))


def count_groups(message):
    total = 0
    for fd, value in message.ListFields():
        if fd.type not in (FD.TYPE_MESSAGE, FD.TYPE_GROUP):
            continue
        values = value if fd.label == FD.LABEL_REPEATED else [value]
        total += sum((fd.type == FD.TYPE_GROUP) + count_groups(v) for v in values)
    return total


def mode_groups(seed, count):
    rng = random.Random(seed)
    per_schema = 50
    for start in range(0, count, per_schema):
        writer, reader = random_schema(rng, start // per_schema)
        for _ in range(min(per_schema, count - start)):
            written = writer()
            fill_any(rng, written)
            message = reader()
            message.ParseFromString(written.SerializeToString())
            print(json.dumps({"hex": message.SerializeToString().hex(),
                              "fields": describe(message),
                              "groups": count_groups(written),
                              "unknown": count_unknown(message),
                              "unknown_nested": count_unknown(message)
                                                - len(message.UnknownFields())},
                             sort_keys=True))


def count_unknown(message):
    total = len(message.UnknownFields())
    for fd, value in message.ListFields():
        if fd.type != FD.TYPE_MESSAGE:
            continue
        values = value if fd.label == FD.LABEL_REPEATED else [value]
        total += sum(count_unknown(v) for v in values)
    return total


def mode_random(cls, seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        message = cls()
        fill_random(rng, message)
        print(json.dumps({"hex": message.SerializeToString().hex(),
                          "fields": describe(message)}, sort_keys=True))


def mode_decode(cls):
    for line in sys.stdin:
        line = line.strip()  # an empty line is the empty message
        message = cls()
        try:
            message.ParseFromString(bytes.fromhex(line))
        except Exception as e:  # report, keep answering the other lines
            print(json.dumps({"_error": str(e)}))
            continue
        result = json_format.MessageToDict(message, preserving_proto_field_name=True)
        unknown = count_unknown(message)
        if unknown:
            result["_unknown"] = unknown
        print(json.dumps(result, sort_keys=True))


def mode_encode(cls):
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        message = json_format.ParseDict(json.loads(line), cls())
        print(message.SerializeToString().hex())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="folder of the generated module")
    parser.add_argument("--module", required=True, help="generated module, e.g. wire_sample_pb2")
    parser.add_argument("mode", choices=["random", "groups", "decode", "encode"])
    parser.add_argument("type", help="message type, e.g. WireSample")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()

    sys.path.insert(0, args.dir)
    cls = message_class(importlib.import_module(args.module), args.type)
    if args.mode == "random":
        mode_random(cls, int(args.rest[0]), int(args.rest[1]))
    elif args.mode == "groups":
        mode_groups(int(args.rest[0]), int(args.rest[1]))
    elif args.mode == "decode":
        mode_decode(cls)
    else:
        mode_encode(cls)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
