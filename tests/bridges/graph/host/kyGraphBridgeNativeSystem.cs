// The graph bridge's start-up, loading, camera, region, crossboard and
// external-reference exports as a managed host declares them. The graph
// bridge's Platform_initialize and Platform_uninitialize share their names
// with the base bridge's: each declaration names its library.
using System;
using System.Runtime.InteropServices;

namespace KySDK.Bridge
{
    /// <summary>The host's loader state callback (kyDynamicLoadingState, loader, node or null).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LoaderStateCallback(uint state, IntPtr loader, IntPtr node);

    public static partial class GraphNative
    {
        // --- Start-up and loading ---------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern int Initialize_kyGraphBridge();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Platform_initialize();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Platform_uninitialize(int force, int all);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DbManager_initialize();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DbManager_loadDB([MarshalAs(UnmanagedType.LPWStr)] string url, [MarshalAs(UnmanagedType.LPWStr)] string extension, ref ulong flags, uint version, [MarshalAs(UnmanagedType.LPWStr)] string password, IntPtr associatedData);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoaderManager_startManager(int all, int index);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoaderManager_stopManager(int all, int index);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoaderManager_setNumberOfActiveLoaders(int number);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicLoader_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoader_SetCallback(LoaderStateCallback callback);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoader_setNodeURL(IntPtr loader, [MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicLoader_getNodeURL(IntPtr loader);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicLoader_usePreCache(int value);
        [DllImport(Lib, ExactSpelling = true)] public static extern ulong DynamicLoader_getLastAccessRenderCount(IntPtr loader);

        // --- Cameras, contexts and the debug window ---------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PerspCamera_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PerspCamera_setHorizontalFOV(IntPtr camera, float degrees);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PerspCamera_setVerticalFOV(IntPtr camera, float degrees);
        [DllImport(Lib, ExactSpelling = true)] public static extern float PerspCamera_getHorizontalFOV(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern float PerspCamera_getVerticalFOV(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setName(IntPtr camera, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Camera_getName(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setTransform(IntPtr camera, float[] matrix);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_getTransform(IntPtr camera, [Out] float[] matrix);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setPosition(IntPtr camera, double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_getPosition(IntPtr camera, [Out] double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setScene(IntPtr camera, IntPtr scene);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Camera_getScene(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setNearClipPlane(IntPtr camera, float plane);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Camera_getNearClipPlane(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setFarClipPlane(IntPtr camera, float plane);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Camera_getFarClipPlane(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Camera_useRoiPosition(IntPtr camera);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_setUseRoiPosition(IntPtr camera, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_getScreenVectors(IntPtr camera, int x, int y, uint width, uint height, [Out] double[] position, [Out] float[] direction);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_render(IntPtr camera, IntPtr context, uint width, uint height, uint screenWidth, IntPtr traverseAction);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_debug(IntPtr camera, IntPtr context, int show);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Camera_debug_refresh();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Context_create();

        // --- Regions of interest, crossboards, external references ------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Roi_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Roi_getPosition(IntPtr roi, [Out] double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Roi_setPosition(IntPtr roi, double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Roi_getClosestRoiNode(IntPtr roi, double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr RoiNode_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_getPosition(IntPtr node, [Out] double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_setPosition(IntPtr node, double[] position);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_setLoadDistance(IntPtr node, double distance);
        [DllImport(Lib, ExactSpelling = true)] public static extern double RoiNode_getLoadDistance(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_setPurgeDistance(IntPtr node, double distance);
        [DllImport(Lib, ExactSpelling = true)] public static extern double RoiNode_getPurgeDistance(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_setOrigoAtRoiNodePosition(IntPtr node, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern int RoiNode_getOrigoAtRoiNodePosition(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void RoiNode_setRoiTranslation(IntPtr node, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern int RoiNode_getRoiTranslation(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Crossboard_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Crossboard_getObjectPositions(IntPtr crossboard, out int count, out IntPtr data);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Crossboard_getObjectData(IntPtr crossboard, out int count, out IntPtr data);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Crossboard_getColorData(IntPtr crossboard, out int count, out IntPtr data);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Crossboard_getUseColors(IntPtr crossboard);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Crossboard_setUseColors(IntPtr crossboard, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Crossboard_getNear(IntPtr crossboard);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Crossboard_getNearFade(IntPtr crossboard);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Crossboard_getFar(IntPtr crossboard);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Crossboard_getFarFade(IntPtr crossboard);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Crossboard_setNear(IntPtr crossboard, float value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Crossboard_setNearFade(IntPtr crossboard, float value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Crossboard_setFar(IntPtr crossboard, float value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Crossboard_setFarFade(IntPtr crossboard, float value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr ExtRef_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void ExtRef_setResourceURL(IntPtr reference, [MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr ExtRef_getResourceURL(IntPtr reference);
        [DllImport(Lib, ExactSpelling = true)] public static extern void ExtRef_setObjectID(IntPtr reference, [MarshalAs(UnmanagedType.LPWStr)] string id);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr ExtRef_getObjectID(IntPtr reference);
    }
}
