#!/usr/bin/env python3
"""Exit 0 when every failed test in a ctest JUnit file failed only because
LeakSanitizer's tracer crashed at exit: its output holds the tracer's fatal
error and no GoogleTest failure. Exit 1 otherwise (or when nothing failed)."""
import sys
import xml.etree.ElementTree as ET

TRACER = "LeakSanitizer has encountered a fatal error"
FAILED = "[  FAILED  ]"


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return 1
    failed = [case for case in root.iter("testcase") if case.get("status") == "fail"]
    if not failed:
        return 1
    for case in failed:
        out = "".join(node.text or "" for node in case.iter("system-out"))
        if TRACER not in out or "Tracer caught signal" not in out or FAILED in out:
            return 1
        if "ERROR: AddressSanitizer" in out or "runtime error:" in out or "Direct leak" in out:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
