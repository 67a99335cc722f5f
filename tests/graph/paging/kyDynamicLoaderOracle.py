#!/usr/bin/env python3
"""An independent writer and reader of the dynamic loader record.

Written from the record's table with struct alone. From version 16 a preload
byte comes first; then the node part (a plain loader); then the URL and a 0
byte and the settings, little-endian, as far as the version asks for them:
flags u64, priority f64, request u8, heading, pitch, roll, scale f32,
attach ID u32, optimizer flags u32, use optimizer u8; from version 9 the
exclusive byte; from 10 load on access u8 and the access timeout u64; from 16
the force enable and disable masks (u32 each) and the include byte.

  record <version> <name> <json fields>   the record in hex
  parse <version> <name>                  hex on stdin: the fields as json
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'geometry'))
from kyGeometryRecordOracle import node_part  # noqa: E402  the node record

FIELDS = [('flags', '<Q', 0), ('priority', '<d', 0), ('request', '<B', 0), ('heading', '<f', 0),
          ('pitch', '<f', 0), ('roll', '<f', 0), ('scale', '<f', 0), ('attach', '<I', 0),
          ('optimizer', '<I', 0), ('useOptimizer', '<B', 0), ('exclusive', '<B', 9),
          ('loadOnAccess', '<B', 10), ('timeout', '<Q', 10), ('enable', '<I', 16), ('disable', '<I', 16),
          ('clearInclude', '<B', 16)]


def record(version, name, fields):
    out = b''
    if version >= 16:
        out += bytes([0])
    out += node_part(name, flags=fields.get('boundaryFlags', 0x28))
    out += fields['url'].encode() + b'\0'
    for key, fmt, since in FIELDS:
        if version >= since:
            out += struct.pack(fmt, fields[key])
    return out


def parse(version, name, data, boundary_flags):
    at = 0
    result = {}
    if version >= 16:
        result['preload'] = data[0]
        at = 1
    head = node_part(name, flags=boundary_flags)
    if data[at:at + len(head)] != head:
        raise SystemExit('node part differs')
    at += len(head)
    end = data.index(b'\0', at)
    result['url'] = data[at:end].decode()
    at = end + 1
    for key, fmt, since in FIELDS:
        if version >= since:
            (result[key],) = struct.unpack_from(fmt, data, at)
            at += struct.calcsize(fmt)
    if at != len(data):
        raise SystemExit('%d bytes left' % (len(data) - at))
    return result


if __name__ == '__main__':
    if sys.argv[1] == 'record':
        print(record(int(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])).hex())
    else:
        text = sys.stdin.read().strip()
        print(json.dumps(parse(int(sys.argv[2]), sys.argv[3], bytes.fromhex(text), int(sys.argv[4])),
                         sort_keys=True))
