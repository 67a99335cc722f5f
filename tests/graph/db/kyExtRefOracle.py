#!/usr/bin/env python3
"""An independent writer and reader of the external-reference record.

Written from the record's table with struct alone: the node part, then the
resource URL and the object ID, each as its bytes and a 0 byte.

  record <name> <url> <id> [full|nostrings|urlonly]   the record in hex
  parse <name>                                         hex on stdin: "url <text>" and "id <text>"
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'geometry'))
from kyGeometryRecordOracle import node_part  # noqa: E402  the node record


def record(name, url, ident, cut='full'):
    out = node_part(name)
    if cut in ('full', 'urlonly'):
        out += url.encode() + b'\0'
    if cut == 'full':
        out += ident.encode() + b'\0'
    return out


def parse(name, data):
    head = node_part(name)
    if data[:len(head)] != head:
        raise SystemExit('node part differs')
    rest = data[len(head):]
    fields = rest.split(b'\0')
    if len(fields) != 3 or fields[2] != b'':
        raise SystemExit('expected two 0-terminated strings, got %r' % rest)
    print('url', fields[0].decode())
    print('id', fields[1].decode())


def main():
    if sys.argv[1] == 'record':
        print(record(*sys.argv[2:]).hex())
    elif sys.argv[1] == 'parse':
        parse(sys.argv[2], bytes.fromhex(sys.stdin.read().strip()))


if __name__ == '__main__':
    main()
