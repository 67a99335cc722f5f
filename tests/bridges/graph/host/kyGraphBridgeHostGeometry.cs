// The geometry, texture and intersector exports driven from managed code:
// the host builds geometries and textures (their data through the test
// library kyGraphBridgeHostGeometry), copies the arrays the bridge hands out
// with Marshal.Copy and checks them; rays set from C# are checked against a
// ray-triangle test of its own in double precision.
using System;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using KySDK.Bridge;

static partial class Host
{
    const int PrimTris = 6;
    const int PrimTriStrips = 8;

    /// <summary>A geometry of vertexCount vertices (vertex i at (i, 2i, 3i)) with those indices and strip lengths.</summary>
    static IntPtr MakeGeometry(int primType, int vertexCount, uint[] indices, uint[] lengths)
    {
        IntPtr geometry = GraphNative.Geometry_create("host geometry");
        var coordinates = new float[3 * vertexCount];
        for (int i = 0; i < vertexCount; ++i) {
            coordinates[3 * i] = i;
            coordinates[3 * i + 1] = 2 * i;
            coordinates[3 * i + 2] = 3 * i;
        }
        HostGeometry.HostGeometry_set(geometry, primType, coordinates, vertexCount, indices, indices.Length, lengths,
                                      lengths.Length, null);
        return geometry;
    }

    static uint[] CopyIndices(IntPtr indices, uint count)
    {
        var managed = new int[count];
        if (count > 0)
            Marshal.Copy(indices, managed, 0, (int)count);
        return managed.Select(i => (uint)i).ToArray();
    }

    /// <summary>The indices Geometry_getVertexData answers, copied out.</summary>
    static uint[] IndicesOf(IntPtr geometry, out int result, out IntPtr pointer)
    {
        result = GraphNative.Geometry_getVertexData(geometry, out int vertexCount, out IntPtr vertices,
                                                    out uint indexCount, out pointer);
        return result == 1 ? CopyIndices(pointer, indexCount) : new uint[0];
    }

    static string Show(uint[] values) { return string.Join(",", values); }

    // --- Vertex and index data ------------------------------------------------------------

    static void Geometry()
    {
        var cases = new[] {
            new { What = "six vertices without indices", Type = PrimTris, Vertices = 6, Indices = new uint[0], Lengths = new uint[0], Expected = new uint[] { 0, 1, 2, 3, 4, 5 } },
            new { What = "one strip", Type = PrimTriStrips, Vertices = 14, Indices = new uint[] { 10, 11, 12, 13 }, Lengths = new uint[] { 4 }, Expected = new uint[] { 12, 10, 11, 13, 12, 11 } },
            new { What = "strips of 3 and 4", Type = PrimTriStrips, Vertices = 7, Indices = new uint[] { 0, 1, 2, 3, 4, 5, 6 }, Lengths = new uint[] { 3, 4 }, Expected = new uint[] { 2, 0, 1, 5, 3, 4, 6, 5, 4 } },
            new { What = "a repeated index", Type = PrimTriStrips, Vertices = 3, Indices = new uint[] { 0, 1, 0, 2 }, Lengths = new uint[] { 4 }, Expected = new uint[] { 2, 0, 1 } },
            new { What = "a strip of 2 and lengths past the end", Type = PrimTriStrips, Vertices = 6, Indices = new uint[] { 0, 1, 2, 3, 4, 5 }, Lengths = new uint[] { 2, 100 }, Expected = new uint[] { 4, 2, 3, 5, 4, 3 } },
        };
        foreach (var c in cases) {
            using (var g = new Held(MakeGeometry(c.Type, c.Vertices, c.Indices, c.Lengths))) {
                int result = GraphNative.Geometry_getVertexData(g, out int vertexCount, out IntPtr vertices,
                                                                out uint indexCount, out IntPtr indices);
                Equal(result, 1, c.What + ": result");
                Equal(vertexCount, c.Vertices, c.What + ": vertex count");
                var xyz = new float[3 * vertexCount];
                Marshal.Copy(vertices, xyz, 0, xyz.Length);
                Equal(xyz[3 * vertexCount - 1], 3f * (vertexCount - 1), c.What + ": the last vertex");
                Equal(Show(CopyIndices(indices, indexCount)), Show(c.Expected), c.What + ": indices");
            }
        }

        // With an index array the export hands out that array itself.
        using (var g = new Held(MakeGeometry(PrimTris, 4, new uint[] { 0, 1, 2, 2, 1, 3 }, new uint[0]))) {
            IndicesOf(g, out int result, out IntPtr own);
            Marshal.WriteInt32(own, 5 * 4, 0);
            Equal(Show(IndicesOf(g, out result, out IntPtr again)), "0,1,2,2,1,0", "written through the pointer");
            Equal(again, own, "the same storage");
        }

        // One thread: the second call overwrites; two threads keep their own.
        using (var six = new Held(MakeGeometry(PrimTris, 6, new uint[0], new uint[0])))
        using (var three = new Held(MakeGeometry(PrimTris, 3, new uint[0], new uint[0]))) {
            IndicesOf(six, out int r, out IntPtr first);
            IndicesOf(three, out r, out IntPtr second);
            Equal(second, first, "one thread, one buffer");
            Equal(Show(CopyIndices(first, 6)).StartsWith("0,1,2,"), true, "overwritten in place");

            IntPtr a = IntPtr.Zero, b = IntPtr.Zero;
            using (var aDone = new ManualResetEvent(false))
            using (var bDone = new ManualResetEvent(false))
            using (var release = new ManualResetEvent(false)) {
                // Both threads stay alive until both results are read.
                var ta = new Thread(() => { IndicesOf(six, out int x, out a); aDone.Set(); release.WaitOne(); });
                var tb = new Thread(() => { IndicesOf(three, out int x, out b); bDone.Set(); release.WaitOne(); });
                ta.Start();
                aDone.WaitOne();
                tb.Start();
                bDone.WaitOne();
                Check(a != b, "two threads, two buffers");
                Equal(Show(CopyIndices(a, 6)), "0,1,2,3,4,5", "the first thread's result");
                Equal(Show(CopyIndices(b, 3)), "0,1,2", "the second thread's result");
                release.Set();
                ta.Join();
                tb.Join();
            }
        }

        // Texture coordinates of unit 0, and the arrays the geometry lacks.
        using (var g = new Held(GraphNative.Geometry_create("tex"))) {
            HostGeometry.HostGeometry_set(g, PrimTris, new float[9], 3, new uint[0], 0, new uint[0], 0,
                                          new float[] { 0, 0, 1, 0, 0.5f, 1 });
            Equal(GraphNative.Geometry_getTexCoordData(g, out int count, out IntPtr data, 0), 1, "unit 0");
            var uv = new float[2 * count];
            Marshal.Copy(data, uv, 0, uv.Length);
            Equal(string.Join(",", uv), "0,0,1,0,0.5,1", "unit 0's coordinates");
            Equal(GraphNative.Geometry_getTexCoordData(g, out count, out data, 5), 0, "no unit 5");
            Equal(count, 0, "no unit 5: count");
            Equal(GraphNative.Geometry_getNormalData(g, out count, out data), 0, "no normals");
            Equal(data, IntPtr.Zero, "no normals: pointer");
            Equal(GraphNative.Geometry_getColorData(g, out count, out data), 0, "no colours");
            Check(GraphNative.Geometry_getTextureUnits(g) >= 1, "texture units");
        }
    }

    // --- Image bytes with the mip-map chain ------------------------------------------------

    static byte[] RandomRgba(int width, int height, int seed)
    {
        var bytes = new byte[width * height * 4];
        new Random(seed).NextBytes(bytes);
        for (int i = 3; i < bytes.Length; i += 4)
            bytes[i] = 255;
        return bytes;
    }

    static byte[] Packed(IntPtr texture, int withMipMaps, int uncompress, out int result, out int format, out int width)
    {
        result = GraphNative.Texture_getMipMapImageArray(texture, withMipMaps, uncompress, out uint size,
                                                         out IntPtr data, out format, out int type,
                                                         out int components, out width, out int height,
                                                         out int depth);
        var bytes = new byte[result == 1 ? size : 0];
        if (bytes.Length > 0)
            Marshal.Copy(data, bytes, 0, bytes.Length);
        return bytes;
    }

    static void Textures()
    {
        byte[] rgba = RandomRgba(8, 8, 7);
        using (var texture = new Held(GraphNative.Texture_create())) {
            Equal(GraphNative.Texture_hasImage(texture), 0, "no image yet");
            Packed(texture, 1, 1, out int result, out int format, out int width);
            Equal(result, 0, "no image: result");
            HostGeometry.HostGeometry_setImage(texture, 8, 8, rgba, 0);
            Equal(GraphNative.Texture_hasImage(texture), 1, "an image");
            Check(GraphNative.Texture_getImage(texture) != IntPtr.Zero, "the image handle");

            byte[] alone = Packed(texture, 0, 0, out result, out format, out width);
            Equal(result, 1, "base image: result");
            Equal(width, 8, "base image: width");
            Check(alone.SequenceEqual(rgba), "base image: exactly its bytes");

            byte[] chain = Packed(texture, 1, 0, out result, out format, out width);
            var sizes = new uint[16];
            int levels = HostGeometry.HostGeometry_mipMapSizes(texture, sizes, sizes.Length);
            Equal(levels, 3, "mip-map levels of 8 x 8");
            Equal((uint)chain.Length, (uint)rgba.Length + sizes.Take(levels).Aggregate(0u, (s, n) => s + n),
                  "the base image and every level");
            Check(chain.Take(rgba.Length).SequenceEqual(rgba), "the base image's bytes first");

            GraphNative.Texture_setUseMipMaps(texture, 0);
            Equal(GraphNative.Texture_getUseMipMaps(texture), 0, "mip-maps off");
            GraphNative.Texture_setMagFilter(texture, 0x2600);
            Equal(GraphNative.Texture_getMagFilter(texture), 0x2600, "mag filter");
            GraphNative.Texture_setMinFilter(texture, 0x2701);
            Equal(GraphNative.Texture_getMinFilter(texture), 0x2701, "min filter");
        }

        // A DXT1 texture asked to uncompress: the base library's decoding, kept by the texture.
        byte[] smooth = new byte[16 * 8 * 4];
        for (int i = 0; i < smooth.Length; ++i)
            smooth[i] = (byte)(i % 4 == 3 ? 255 : (i / 4 % 16) * 15 + i % 4 * 10);
        using (var texture = new Held(GraphNative.Texture_create())) {
            HostGeometry.HostGeometry_setImage(texture, 16, 8, smooth, 1);
            var expected = new byte[16 * 8 * 4];
            int size = HostGeometry.HostGeometry_decodedCopy(texture, expected, expected.Length, out int decodedFormat);
            Check(size > 0, "the reference decodes");
            byte[] blocks = Packed(texture, 0, 0, out int result, out int format, out int width);
            Equal(blocks.Length, 4 * 2 * 8, "the DXT1 blocks as stored");
            byte[] decoded = Packed(texture, 0, 1, out result, out format, out width);
            Equal(result, 1, "decoded: result");
            Check(decoded.SequenceEqual(expected.Take(size)), "decoded: the base library's bytes");
            Equal(format, decodedFormat, "decoded: the format");
            byte[] again = Packed(texture, 0, 0, out result, out format, out width);
            Check(again.SequenceEqual(decoded), "the texture keeps the decoded image");
        }
    }

    // --- Rays from C# ------------------------------------------------------------------------

    static double[] Sub(double[] a, double[] b) { return new[] { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }
    static double[] Cross(double[] a, double[] b)
    {
        return new[] { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
    }
    static double Dot(double[] a, double[] b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

    /// <summary>Moeller-Trumbore: distance, u (weight of b) and v (weight of c), or null.</summary>
    static double[] RayTriangle(double[] start, double[] dir, double[] a, double[] b, double[] c)
    {
        double[] e1 = Sub(b, a), e2 = Sub(c, a), p = Cross(dir, e2);
        double det = Dot(e1, p);
        if (Math.Abs(det) < 1e-12)
            return null;
        double[] s = Sub(start, a), q = Cross(s, e1);
        double u = Dot(s, p) / det, v = Dot(dir, q) / det, t = Dot(e2, q) / det;
        return u < 0 || v < 0 || u + v > 1 || t < 0 ? null : new[] { t, u, v };
    }

    static void Near(double actual, double expected, string what)
    {
        Check(Math.Abs(actual - expected) <= 1e-5, what + ": expected <" + expected + "> got <" + actual + ">");
    }

    static void IntersectorSection()
    {
        // A quad of side 2 in z = 0 as two triangles, scaled by 3 and moved by (-1, 2, 4).
        float[] local = { -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0 };
        float[] uv = { 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1 };
        const double scale = 3, tx = -1, ty = 2, tz = 4;
        Func<int, double[]> world = i => new[] { scale * local[3 * i] + tx, scale * local[3 * i + 1] + ty,
                                                 scale * local[3 * i + 2] + tz };
        IntPtr quad = GraphNative.Geometry_create("quad");
        HostGeometry.HostGeometry_set(quad, PrimTris, local, 6, new uint[0], 0, new uint[0], 0, uv);
        using (var root = new Held(HostGeometry.HostGeometry_placed(quad, (float)scale, (float)tx, (float)ty, (float)tz)))
        using (var intersector = new Held(GraphNative.Intersector_create("probe"))) {
            Equal(Native.Text(GraphNative.Intersector_getName(intersector)), "probe", "the name given");
            GraphNative.Intersector_setName(intersector, "picker");
            Equal(Native.Text(GraphNative.Intersector_getName(intersector)), "picker", "the name set");

            const int query = 0x001 | 0x002 | 0x010 | 0x400 | 0x800;
            double[] start = { 0.5, 1.25, 10 }, dir = { 0.1, 0.2, -1 };
            GraphNative.Intersector_setStartPosition(intersector, (float)start[0], (float)start[1], (float)start[2]);
            GraphNative.Intersector_setDirection(intersector, (float)dir[0], (float)dir[1], (float)dir[2]);
            Equal(GraphNative.Intersector_intersect(intersector, root, query, 1.0f, 0, 0, 0, 0), 1, "a hit");
            using (var results = new Held(GraphNative.Intersector_getResult(intersector))) {
                Equal(GraphNative.IntersectorResult_getSize(results), 1u, "one result");
                float[] position = new float[3], c0 = new float[3], c1 = new float[3], c2 = new float[3];
                float[] normal = new float[3], matrix = new float[16];
                Equal(GraphNative.IntersectorResult_getData(results, 0, out int flags, position, c0, c1, c2, normal,
                                                            out ulong texCoord, matrix), 1, "result 0");
                double[] hit = null;
                int tri = 0;
                for (; tri < 2 && hit == null; ++tri)
                    hit = RayTriangle(start, dir, world(3 * tri), world(3 * tri + 1), world(3 * tri + 2));
                --tri;
                Check(hit != null, "the oracle's hit");
                double t = hit[0], u = hit[1], v = hit[2];
                float[][] corners = { c0, c1, c2 };
                for (int k = 0; k < 3; ++k) {
                    Near(position[k], start[k] + t * dir[k], "position " + k);
                    for (int c = 0; c < 3; ++c)
                        Near(corners[c][k], world(3 * tri + c)[k], "corner " + c + "." + k);
                }
                double[] n = Cross(Sub(world(3 * tri + 1), world(3 * tri)), Sub(world(3 * tri + 2), world(3 * tri)));
                double length = Math.Sqrt(Dot(n, n));
                for (int k = 0; k < 3; ++k)
                    Near(normal[k], n[k] / length, "normal " + k);
                var pair = BitConverter.GetBytes(texCoord);
                for (int k = 0; k < 2; ++k) {
                    double expected = uv[2 * (3 * tri) + k] * (1 - u - v) + uv[2 * (3 * tri + 1) + k] * u +
                                      uv[2 * (3 * tri + 2) + k] * v;
                    Near(BitConverter.ToSingle(pair, 4 * k), expected, "texture coordinate " + k);
                }
                float[] transform = { 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, -1, 2, 4, 1 };
                Equal(string.Join(",", matrix), string.Join(",", transform), "the transform");
                Equal(flags, query, "the flags");

                // A miss: an empty holder; the first one keeps its hit.
                GraphNative.Intersector_setStartPosition(intersector, 100, 0, 10);
                Equal(GraphNative.Intersector_intersect(intersector, root, query, 1.0f, 0, 0, 0, 0), 0, "a miss");
                using (var none = new Held(GraphNative.Intersector_getResult(intersector))) {
                    Equal(GraphNative.IntersectorResult_getSize(none), 0u, "a miss: size");
                    Equal(GraphNative.IntersectorResult_getData(none, 0, out flags, position, c0, c1, c2, normal,
                                                                out texCoord, matrix), 0, "a miss: index 0");
                }
                Equal(GraphNative.IntersectorResult_getSize(results), 1u, "the first holder keeps its result");
                GraphNative.IntersectorResult_getData(results, 0, out flags, position, c0, c1, c2, normal,
                                                      out texCoord, matrix);
                Near(position[2], start[2] + t * dir[2], "the first holder's position");
            }
        }
    }
}
