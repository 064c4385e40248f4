"""Checks task records, one JSON object a line, read from the file named first."""
import datetime
import json
import sys
import uuid

KEYS = {"id", "type", "status", "input", "result", "error", "request_id",
        "idempotency_key", "cancel_requested", "created_at", "updated_at"}


def check(record):
    assert set(record) == KEYS, sorted(record)
    for key in ("id", "request_id"):
        assert str(uuid.UUID(record[key])) == record[key], record[key]
    for key in ("created_at", "updated_at"):
        text = record[key]
        assert text.endswith("Z"), text
        stamp = datetime.datetime.fromisoformat(text[:-1] + "+00:00")
        assert stamp.utcoffset() == datetime.timedelta(0), text
        assert len(text) == len("1970-01-01T00:00:00.000Z"), text
    assert record["status"] in ("queued", "running", "completed", "failed", "cancelled")
    assert isinstance(record["input"], dict) and isinstance(record["result"], dict)
    assert record["error"] is None or isinstance(record["error"], str)
    assert record["idempotency_key"] is None or isinstance(record["idempotency_key"], str)
    assert isinstance(record["cancel_requested"], bool)


def main():
    count = 0
    with open(sys.argv[1], encoding="utf-8") as lines:
        for line in lines:
            if line.strip():
                check(json.loads(line))
                count += 1
    assert count > 0
    print("checked", count)


main()
