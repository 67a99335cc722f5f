#!/usr/bin/env python3
"""Writes OpenFlight files with OpenSceneGraph's osgconv and what its own
OpenFlight reader finds in them.

For each scene below: NAME.osg (OSG's text format) is converted to NAME.flt
by osgconv (optimizer off), NAME.flt is read back by osgconv to NAME.osgt,
and NAME.expect lists, from that read-back:
  shape S        the root's children as "name{child,...}" ("T" for an
                 unnamed matrix transform; the groups OSG's reader puts
                 between a level of detail and its child are left out)
  lod N MIN MAX CX CY CZ   a level of detail's range and centre (file axes)
  switch N ROW BITS        a switch's mask row, one 0/1 per child
  move TX TY TZ            a matrix transform's translation (file axes)
The folder's list.txt names the scenes.

Textured scenes (textures made by ImageMagick's convert as SGI images) are
written and read back the same way; their NAME.geo lists, from OSG's
read-back:
  triangles N    the triangles that the primitive sets draw
  textures N     the distinct texture files
  bounds X0 Y0 Z0 X1 Y1 Z1   the box of all vertices (file axes)
textured.txt names them.

With a second argument, the folder of fltRecords.py: each file that its
oracle.txt names is read back by osgconv and its facts written as
oracle_N.geo (N its line number); oracle.txt here lists the file names.
"""
import os
import subprocess
import sys

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

SCENES = {
    'groups_lods': '''Group {
  name "root"
  num_children 3
  Group {
    name "grpA"
    num_children 2
    Group { name "a1" num_children 0 }
    Group { name "a2" num_children 1 Group { name "a21" num_children 0 } }
  }
  LOD {
    name "lodA"
    Center 1 2 3
    RangeList 2 {
      0 100
      100 1000
    }
    num_children 2
    Group { name "near" num_children 0 }
    Group { name "far" num_children 0 }
  }
  Group { name "last" num_children 0 }
}
''',
    'switches': '''Group {
  name "root"
  num_children 2
  Switch {
    name "swA"
    ValueList {
      1
      0
      1
    }
    num_children 3
    Group { name "s0" num_children 0 }
    Group { name "s1" num_children 0 }
    Group { name "s2" num_children 0 }
  }
  Switch {
    name "swB"
    ValueList {
      0
      1
    }
    num_children 2
    Group { name "t0" num_children 0 }
    Group { name "t1" num_children 0 }
  }
}
''',
    'transforms': '''Group {
  name "root"
  num_children 2
  Group {
    name "grpA"
    num_children 1
    MatrixTransform {
      name "xform"
      Matrix {
        1 0 0 0
        0 1 0 0
        0 0 1 0
        5 6 7 1
      }
      num_children 1
      Group { name "inner" num_children 0 }
    }
  }
  MatrixTransform {
    Matrix {
      1 0 0 0
      0 1 0 0
      0 0 1 0
      -2 0.5 9 1
    }
    num_children 1
    Group { name "moved" num_children 0 }
  }
}
''',
}


def parse(path):
    """The .osgt file as nested blocks: [header, lines, blocks]."""
    root = ['', [], []]
    stack = [root]
    for raw in open(path):
        line = raw.strip()
        if not line or line.startswith('#'):
            continue
        if line.endswith('{'):
            block = [line[:-1].strip(), [], []]
            stack[-1][2].append(block)
            stack.append(block)
        elif line == '}':
            stack.pop()
        else:
            stack[-1][1].append(line)
            stack[-1][2].append(line)
    return root


def name_of(block):
    for line in block[1]:
        if line.startswith('Name '):
            return line[5:].strip().strip('"')
    return ''


def children_of(block):
    for item in block[2]:
        if isinstance(item, list) and item[0].startswith('Children'):
            return [b for b in item[2] if isinstance(b, list)]
    return []


def sub(block, prefix):
    for item in block[2]:
        if isinstance(item, list) and item[0].startswith(prefix):
            return item
    return None


def walk(block, facts):
    kind = block[0].split()[0]
    name = name_of(block)
    kids = []
    for child in children_of(block):
        if kind == 'osg::LOD' and name_of(child).startswith('LOD child'):
            kids.extend(children_of(child))
        else:
            kids.append(child)
    if kind == 'osg::LOD':
        ranges = [l for l in sub(block, 'RangeList')[2] if isinstance(l, str)]
        centre = [l for l in block[1] if l.startswith('UserCenter')][0].split()[1:4]
        lo, hi = ranges[0].split()[:2]
        facts.append('lod %s %g %g %g %g %g' % (name, float(lo), float(hi), *map(float, centre)))
    if kind == 'osgSim::MultiSwitch':
        values = sub(block, 'Values')
        for row, switch_set in enumerate(b for b in values[2] if isinstance(b, list)):
            bits = ''.join('1' if l == 'TRUE' else '0' for l in switch_set[2] if isinstance(l, str))
            facts.append('switch %s %d %s' % (name, row, bits))
    if kind == 'osg::MatrixTransform':
        rows = [l for l in sub(block, 'Matrix')[2] if isinstance(l, str)]
        facts.append('move %g %g %g' % tuple(float(v) for v in rows[3].split()[:3]))
        if not name:
            name = 'T'
    text = name
    if kids:
        text += '{' + ','.join(walk(k, facts) for k in kids) + '}'
    return text


env = dict(os.environ, OSG_OPTIMIZER='OFF', OSG_NOTIFY_LEVEL='FATAL')


def round_trip(name, text):
    """NAME.osg written, converted to NAME.flt and read back to NAME.osgt,
    in the folder (so that texture names resolve there)."""
    osg = os.path.join(OUT, name + '.osg')
    flt = os.path.join(OUT, name + '.flt')
    back = os.path.join(OUT, name + '.osgt')
    with open(osg, 'w') as out:
        out.write(text)
    subprocess.run(['osgconv', osg, flt], env=env, check=True, stdout=subprocess.DEVNULL, cwd=OUT)
    subprocess.run(['osgconv', flt, back], env=env, check=True, stdout=subprocess.DEVNULL, cwd=OUT)
    return back


names = []
for name, text in SCENES.items():
    back = round_trip(name, text)
    top = [b for b in parse(back)[2] if isinstance(b, list)][0]
    facts = []
    shape = ','.join(walk(child, facts) for child in children_of(top))
    with open(os.path.join(OUT, name + '.expect'), 'w') as out:
        out.write('shape %s\n' % shape)
        for fact in facts:
            out.write(fact + '\n')
    names.append(name)
with open(os.path.join(OUT, 'list.txt'), 'w') as out:
    out.write('\n'.join(names) + '\n')


def quad_grid(x0, y0, z, n, u_scale):
    """n by n quads as one QUADS geometry's vertex and texture lines."""
    verts, uvs = [], []
    for j in range(n):
        for i in range(n):
            for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                verts.append('%g %g %g' % (x0 + i + di, y0 + j + dj, z))
                uvs.append('%g %g' % (u_scale * (i + di) / n, (j + dj) / n))
    return verts, uvs


def geometry(mode, verts, uvs=None, texture=None):
    text = '    Geometry {\n'
    if texture:
        text += ('      StateSet {\n        textureUnit 0 {\n          GL_TEXTURE_2D ON\n'
                 '          Texture2D {\n            file "%s"\n            wrap_s REPEAT\n'
                 '            wrap_t REPEAT\n          }\n        }\n      }\n' % texture)
    text += '      PrimitiveSets 1 {\n        DrawArrays %s 0 %d\n      }\n' % (mode, len(verts))
    text += '      VertexArray Vec3Array %d {\n%s\n      }\n' % (
        len(verts), '\n'.join('        ' + v for v in verts))
    if uvs:
        text += '      TexCoordArray 0 Vec2Array %d {\n%s\n      }\n' % (
            len(uvs), '\n'.join('        ' + t for t in uvs))
    return text + '    }\n'


def textured_scene(parts):
    text = 'Group {\n  name "root"\n  num_children %d\n' % len(parts)
    for name, drawables in parts:
        text += '  Geode {\n    name "%s"\n    num_drawables %d\n' % (name, len(drawables))
        text += ''.join(drawables) + '  }\n'
    return text + '}\n'


grid_v, grid_t = quad_grid(0, 0, 0, 3, 2.0)
small_v, small_t = quad_grid(5, 5, 1, 2, 1.0)
TEXTURED = {
    'textured': textured_scene([
        ('ground', [geometry('QUADS', grid_v, grid_t, 'checker.rgb')]),
        ('roof', [geometry('QUADS', small_v, small_t, 'gradient.rgb'),
                  geometry('TRIANGLES', ['0 0 4', '2 0 4', '1 2 5', '3 0 4', '4 0 4', '3 1 6'])]),
    ]),
    'shapes': textured_scene([
        ('strip', [geometry('TRIANGLE_STRIP', ['0 0 0', '1 0 0', '0 1 0', '1 1 0', '0 2 1', '1 2 1'],
                            ['0 0', '1 0', '0 1', '1 1', '0 2', '1 2'], 'checker.rgb')]),
        ('fan', [geometry('TRIANGLE_FAN', ['5 5 0', '6 5 0', '6 6 0', '5 6 0', '4 6 0'])]),
        ('poly', [geometry('POLYGON', ['-1 -1 -1', '-2 -1 -1', '-2 -2 -1', '-1 -3 -1', '0 -2 -1'])]),
    ]),
}

def triangles(mode, count):
    if mode == 'TRIANGLES':
        return count // 3
    if mode == 'QUADS':
        return count // 4 * 2
    if mode in ('TRIANGLE_STRIP', 'TRIANGLE_FAN', 'POLYGON', 'QUAD_STRIP'):
        return max(count - 2, 0)
    return 0


def geometry_facts(path):
    """Triangles, distinct texture files and vertex bounds of an .osgt file."""
    tris, files, points = 0, set(), []
    mode, lines = None, open(path).read().split('\n')
    in_vertices = elements = False
    for raw in lines:
        line = raw.strip()
        if line.startswith('osg::DrawElements'):
            elements = True
        elif line.startswith('vector ') and elements:
            tris += triangles(mode, int(line.split()[1]))
            elements = False
        elif line.startswith('Mode '):
            mode = line.split()[1]
        elif line.startswith('Count ') and mode:
            tris += triangles(mode, int(line.split()[1]))
        elif line.startswith('FileName '):
            files.add(os.path.basename(line.split('"')[1]))
        elif line.startswith('VertexArray TRUE'):
            in_vertices = True
        elif in_vertices and line.startswith('vector '):
            pass
        elif in_vertices and line == '}':
            if points and points[-1] == 'end':
                in_vertices = False
        elif in_vertices and len(line.split()) == 3:
            try:
                points.append(tuple(float(v) for v in line.split()))
            except ValueError:
                pass
        if in_vertices and line.startswith('NormalArray') or line.startswith('ColorArray') or \
                line.startswith('TexCoordArrayList'):
            in_vertices = False
    lo = [min(p[i] for p in points) for i in range(3)]
    hi = [max(p[i] for p in points) for i in range(3)]
    return ['triangles %d' % tris, 'textures %d' % len(files),
            'bounds %g %g %g %g %g %g' % (*lo, *hi)]


# 8-bit SGI textures.
for size, source, target in (('8x8', 'pattern:checkerboard', 'checker.rgb'),
                             ('16x4', 'gradient:red-blue', 'gradient.rgb')):
    subprocess.run(['convert', '-size', size, source, '-depth', '8', 'sgi:' + os.path.join(OUT, target)],
                   check=True)
textured = []
for name, text in TEXTURED.items():
    back = round_trip(name, text)
    with open(os.path.join(OUT, name + '.geo'), 'w') as out:
        out.write('\n'.join(geometry_facts(back)) + '\n')
    textured.append(name)
with open(os.path.join(OUT, 'textured.txt'), 'w') as out:
    out.write('\n'.join(textured) + '\n')

if len(sys.argv) > 2:
    records = sys.argv[2]
    names = [line.strip() for line in open(os.path.join(records, 'oracle.txt')) if line.strip()]
    for i, name in enumerate(names):
        source = os.path.join(records, name)
        back = os.path.join(OUT, 'oracle_%d.osgt' % i)
        subprocess.run(['osgconv', source, back], env=env, check=True, stdout=subprocess.DEVNULL,
                       cwd=os.path.dirname(source))
        with open(os.path.join(OUT, 'oracle_%d.geo' % i), 'w') as out:
            out.write('\n'.join(geometry_facts(back)) + '\n')
    with open(os.path.join(OUT, 'oracle.txt'), 'w') as out:
        out.write('\n'.join(os.path.join(records, name) for name in names) + '\n')
