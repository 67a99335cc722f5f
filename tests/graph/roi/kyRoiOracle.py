#!/usr/bin/env python3
"""An independent writer of the region-of-interest and dependency records.

Written from the records' tables with struct alone. Each record is printed
without the part its base class writes (the transform or group record, which
the C++ test takes from the base class itself); the counters have only the
object part (a little-endian user-data count of 0), inside chunks; printed on
their own they lose it as the other records lose their base part. Chunks: type key (the
class name's hash), size with the 12 head bytes, identifier (big-endian, the
stream's identifiers counting from 0); a null chunk is 4 zero bytes.

  <version> <class> <json> [<class> <json> ...]   one record's hex a line

with the fields of each class:
  kyRoi                          useDistance[3], minDistance2, delay, useOnly, radius
  kyRoiNode                      origo, position[3], load, purge, cull, roiTranslation,
                                 forced (a generic counter as the manager), cullDisable
  kyRoiGenericDependancyCounter  forced
  kyRoiQuadDependancyCounter     mask (every loader slot empty)
  kyLoadDependancyGroup          forced, pending
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'kyBase', 'data'))
from kyObjectFrame import type_key  # noqa: E402  the class names' hash

NULL_CHUNK = b'\0\0\0\0'
OBJECT_PART = struct.pack('<I', 0)  # no user data


def chunk(name, data, ident):
    return struct.pack('>III', type_key(name), len(data) + 12, ident) + data


def generic(version, f):
    return OBJECT_PART + struct.pack('<I', f['forced'])


def quad(version, f):
    slots = 5 if version >= 16 else 4
    return OBJECT_PART + struct.pack('<I', f['mask']) + NULL_CHUNK * slots


def manager(version, f):
    if f.get('forced') is None:
        return NULL_CHUNK
    return chunk('kyRoiGenericDependancyCounter', generic(version, f), 0)


def roi(version, f):
    out = bytes(f['useDistance'])
    out += struct.pack('>dd', f['minDistance2'], f['delay'])
    out += struct.pack('>I', 0)  # no inactive region
    if version >= 3:
        out += bytes([f['useOnly']])
    if version >= 13:
        out += struct.pack('>d', f['radius'])
    return out


def roi_node(version, f):
    out = bytes([f['origo']]) + struct.pack('<ddd', *f['position'])
    out += struct.pack('<ddf', f['load'], f['purge'], f['cull']) + bytes([f['roiTranslation']])
    out += manager(version, f)
    out += struct.pack('>I', 0)  # no subscription
    if version >= 3:
        out += struct.pack('<f', f['cullDisable'])
    return out


def group(version, f):
    return manager(version, f) + struct.pack('>I', 0) + struct.pack('<I', f['pending'])


RECORDS = {
    'kyRoi': roi,
    'kyRoiNode': roi_node,
    'kyRoiGenericDependancyCounter': generic,
    'kyRoiQuadDependancyCounter': quad,
    'kyLoadDependancyGroup': group,
}

if __name__ == '__main__':
    version = int(sys.argv[1])
    for name, fields in zip(sys.argv[2::2], sys.argv[3::2]):
        record = RECORDS[name](version, json.loads(fields))
        if name.endswith('Counter'):
            record = record[len(OBJECT_PART):]  # the object part is the base class's
        print(record.hex())
