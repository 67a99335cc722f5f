#!/usr/bin/env python3
"""An independent writer of the view plane's own record (after the node part).

Little-endian, 58 bytes: distance f32, colour 4 f32, lower-left and
upper-right corners 2 f32 each, lower-left and upper-right texture
coordinates 2 f32 each, alignment u32, use pixel position u8, use
intersection u8.

  sample   the record of the sample plane the test builds, as hex
"""
import struct
import sys

SAMPLE = dict(distance=-0.5, colour=(0.25, 0.5, 0.75, 1.0), lower_left=(10.0, 20.0), upper_right=(110.0, 70.0),
              tex_lower_left=(0.125, 0.25), tex_upper_right=(0.875, 0.75), alignment=4, pixel=1, intersection=1)


def record(p):
    return (struct.pack('<f', p['distance']) + struct.pack('<4f', *p['colour']) +
            struct.pack('<2f', *p['lower_left']) + struct.pack('<2f', *p['upper_right']) +
            struct.pack('<2f', *p['tex_lower_left']) + struct.pack('<2f', *p['tex_upper_right']) +
            struct.pack('<IBB', p['alignment'], p['pixel'], p['intersection']))


if __name__ == '__main__':
    if sys.argv[1:] != ['sample']:
        sys.exit(__doc__)
    data = record(SAMPLE)
    assert len(data) == 58
    print(data.hex())
