// The geometry, texture and intersector exports of libkyGraphBridge64.so as
// a managed host declares them. Array results come back as an IntPtr and a
// count, read with Marshal.Copy; the image bytes and their layout as plain
// out arguments.
using System;
using System.Runtime.InteropServices;

namespace KySDK.Bridge
{
    public static partial class GraphNative
    {
        // --- Geometry data ---------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Geometry_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Geometry_getVertexData(IntPtr geometry, out int vertexCount, out IntPtr vertices, out uint indexCount, out IntPtr indices);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Geometry_getNormalData(IntPtr geometry, out int count, out IntPtr normals);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Geometry_getColorData(IntPtr geometry, out int count, out IntPtr colors);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Geometry_getTextureUnits(IntPtr geometry);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Geometry_getTexCoordData(IntPtr geometry, out int count, out IntPtr texCoords, int unit);

        // --- Textures --------------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Texture_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Texture_hasImage(IntPtr texture);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Texture_getImage(IntPtr texture);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Texture_getMagFilter(IntPtr texture);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Texture_setMagFilter(IntPtr texture, int filter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Texture_getMinFilter(IntPtr texture);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Texture_setMinFilter(IntPtr texture, int filter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Texture_getUseMipMaps(IntPtr texture);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Texture_setUseMipMaps(IntPtr texture, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Texture_getMipMapImageArray(IntPtr texture, int withMipMaps, int uncompress, out uint size, out IntPtr data, out int format, out int componentType, out int components, out int width, out int height, out int depth);

        // --- The intersector -------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Intersector_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Intersector_setName(IntPtr intersector, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Intersector_getName(IntPtr intersector);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Intersector_setStartPosition(IntPtr intersector, float x, float y, float z);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Intersector_setDirection(IntPtr intersector, float x, float y, float z);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Intersector_setCamera(IntPtr intersector, IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Intersector_getCamera(IntPtr intersector);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Intersector_intersect(IntPtr intersector, IntPtr node, int query, float lodFactor, int useRoiPosition, double x, double y, double z);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Intersector_getResult(IntPtr intersector);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint IntersectorResult_getSize(IntPtr results);
        [DllImport(Lib, ExactSpelling = true)] public static extern int IntersectorResult_getData(IntPtr results, uint index, out int flags, [Out] float[] position, [Out] float[] corner0, [Out] float[] corner1, [Out] float[] corner2, [Out] float[] normal, out ulong texCoord, [Out] float[] matrix);
    }

    /// <summary>The test library that gives the host's geometries and textures their data.</summary>
    public static class HostGeometry
    {
        public const string Lib = "kyGraphBridgeHostGeometry";
        /// <summary>Sets a geometry's primitive type and arrays (counts in elements; texture coordinates of unit 0, bound per vertex, when texCoords is not null).</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern void HostGeometry_set(IntPtr geometry, int primType, float[] coordinates, int vertexCount, uint[] indices, int indexCount, uint[] lengths, int lengthCount, float[] texCoords);
        /// <summary>A group holding a transform (uniform scale, then translation) over node; use count 0.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr HostGeometry_placed(IntPtr node, float scale, float x, float y, float z);
        /// <summary>Gives a texture a width x height RGBA image, or with dxt1 the image compressed by libsquish.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern void HostGeometry_setImage(IntPtr texture, int width, int height, byte[] rgba, int dxt1);
        /// <summary>The texture's image decoded by the base library into a copy: its size, bytes copied into room.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern int HostGeometry_decodedCopy(IntPtr texture, [Out] byte[] room, int roomSize, out int format);
        /// <summary>The byte count of each mip-map image of the texture, in list order; answers their number.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern int HostGeometry_mipMapSizes(IntPtr texture, [Out] uint[] sizes, int room);
    }
}
