// The graph bridge's start-up, loading and cameras driven from managed code:
// the two bridges' platform pairs, each declared with its own library; a
// scene written by the database library's kyd writer and loaded through a
// URL with a key reference; the loader callback on the loader threads;
// Camera_render on Mesa through a context the host created, with a small
// native library making the pbuffer current on the calling thread.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using KySDK.Bridge;

/// <summary>The native side: scene files and the pbuffer.</summary>
static class HostScenes
{
    const string Lib = "kyGraphBridgeHostFrames";
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostScenes_writeSquares(string path);
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostScenes_writeTile(string path, string name);
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostScenes_writePager(string path, string tileURL);
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostScenes_writeRegions(string path, string tileURL);
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostSurface_open(IntPtr context, int size);
    [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr HostSurface_failure();
    [DllImport(Lib, ExactSpelling = true)] public static extern void HostSurface_prepare(IntPtr context);
    [DllImport(Lib, ExactSpelling = true)] public static extern void HostSurface_read();
    [DllImport(Lib, ExactSpelling = true)] public static extern int HostSurface_pixel(int x, int y);
    [DllImport(Lib, ExactSpelling = true)] public static extern void HostSurface_close();
}

static partial class Host
{
    static string Folder() { return Environment.GetEnvironmentVariable("KYGRAPHBRIDGE_HOST_SCENES"); }

    // --- The example's scene ---------------------------------------------------------------

    static void Scenes()
    {
        GraphNative.DbManager_initialize();
        Equal(HostScenes.HostScenes_writeSquares(Folder() + "/example.kyd"), 1, "the example's scene written");
    }

    // --- The two platform pairs -------------------------------------------------------

    static readonly List<string> messages = new List<string>();
    static readonly Native.MessageCallback onMessage = (sender, level, text) => {
        lock (messages)
            messages.Add(Marshal.PtrToStringAnsi(text));
    };

    static int Count(string part)
    {
        lock (messages)
            return messages.Count(m => m.Contains(part));
    }

    static void Platform()
    {
        Native.Message_SetCallback(onMessage);
        Native.Message_setMessageLevel(0x2000);
        Equal(GraphNative.Initialize_kyGraphBridge(), 2, "the interface level");
        Equal(GraphNative.Platform_uninitialize(0, 0), 1, "an uninitialise before any initialise");
        Equal(Count("Tolvane3D"), 0, "and nothing happened");

        Equal(Native.Platform_initialize(), 1, "the base bridge's initialise");
        Equal(Count("Initialize TolvaneBase Managed Platform"), 1, "the base bridge's message");
        Equal(Count("Tolvane3D"), 0, "the base bridge starts no system");
        Equal(GraphNative.Platform_initialize(), 1, "the first initialise");
        Equal(GraphNative.Platform_initialize(), 1, "the second initialise");
        Equal(Count("Initialize Tolvane3D Managed Platform - All Set"), 1, "started once");
        Equal(Count("Initialize Tolvane3D Managed Platform"), 2, "both messages once");
        Equal(Native.Platform_uninitialize(), 1, "the base bridge's uninitialise");

        // The system works between the first initialise and the last uninitialise.
        GraphNative.DbManager_initialize();
        string path = Folder() + "/platform.kyd";
        Equal(HostScenes.HostScenes_writeTile(path, "platform"), 1, "the tile written");
        ulong flags = 0;
        using (var root = new Held(GraphNative.DbManager_loadDB(path, null, ref flags, 0, null, IntPtr.Zero)))
            Equal(Name(root), "platform", "a scene loads");

        Equal(GraphNative.Platform_uninitialize(0, 0), 1, "the first uninitialise counts down");
        Equal(GraphNative.Platform_uninitialize(0, 1), 1, "the second shuts down");
        Equal(GraphNative.Platform_uninitialize(0, 0), 1, "a third does nothing");
        Native.Message_SetCallback(null);
    }

    // --- Loading and the loader callback ------------------------------------------------

    struct LoaderCall
    {
        public uint State;
        public IntPtr Loader, Node;
        public int Thread;
    }

    static readonly List<LoaderCall> loaderCalls = new List<LoaderCall>();
    static int loaderCallsA;
    static readonly LoaderStateCallback onLoaderA = (state, loader, node) => Interlocked.Increment(ref loaderCallsA);
    static readonly LoaderStateCallback onLoaderB = (state, loader, node) => {
        lock (loaderCalls)
            loaderCalls.Add(new LoaderCall { State = state, Loader = loader, Node = node,
                                             Thread = Thread.CurrentThread.ManagedThreadId });
    };

    static List<LoaderCall> LoaderCalls(IntPtr loader)
    {
        lock (loaderCalls)
            return loaderCalls.Where(c => c.Loader == loader).ToList();
    }

    /// The node tree below node as "name(child,child)".
    static string Tree(IntPtr node)
    {
        string text = Name(node);
        if (Native.Text(Native.Reference_getReferenceTypeName(node)) == "kyNode")
            return text;
        IntPtr walk = GraphNative.NodeIterator_create(node);
        Native.Reference_ref(walk);
        var children = new List<string>();
        while (GraphNative.NodeIterator_iterate(walk) != 0)
            children.Add(Tree(GraphNative.NodeIterator_current(walk)));
        Native.Reference_unref(walk);
        return children.Count == 0 ? text : text + "(" + string.Join(",", children) + ")";
    }

    static void Loading()
    {
        Equal(GraphNative.Platform_initialize(), 1, "initialise");
        GraphNative.DbManager_initialize();
        Equal(HostScenes.HostScenes_writeTile(Folder() + "/loading.kyd", "loading"), 1, "the tile written");
        ulong flags = 0;
        IntPtr root = GraphNative.DbManager_loadDB("$(KYGRAPHBRIDGE_HOST_SCENES)/loading.kyd", "", ref flags, 0, null,
                                                   IntPtr.Zero);
        Check(root != IntPtr.Zero, "the key named the folder");
        Native.Reference_ref(root);
        Equal(Tree(root), "loading(loading-leaf)", "the loaded tree");
        Native.Reference_unref(root);
        Equal(GraphNative.DbManager_loadDB("$(KYGRAPHBRIDGE_HOST_SCENES)/missing.kyd", "", ref flags, 0, null,
                                           IntPtr.Zero), IntPtr.Zero, "a missing file loads nothing");

        IntPtr loader = GraphNative.DynamicLoader_create("pager");
        Native.Reference_ref(loader);
        GraphNative.DynamicLoader_setNodeURL(loader, "$(KYGRAPHBRIDGE_HOST_SCENES)/loading.kyd");
        Equal(Native.Text(GraphNative.DynamicLoader_getNodeURL(loader)), Folder() + "/loading.kyd", "expanded");
        Native.Reference_unref(loader);
        GraphNative.DynamicLoader_usePreCache(1);
        GraphNative.DynamicLoader_usePreCache(0);
        GraphNative.DynamicLoaderManager_setNumberOfActiveLoaders(300);
        GraphNative.DynamicLoaderManager_setNumberOfActiveLoaders(1);
        Equal(GraphNative.Platform_uninitialize(0, 0), 1, "uninitialise");
    }

    // --- Cameras --------------------------------------------------------------------------

    static void Cameras()
    {
        FramesOnThread(CameraFrames);
    }

    const int Size = 32;

    static int Pixel(int x, int y) { return HostScenes.HostSurface_pixel(x, y); }

    /// The camera cases on the calling thread; null when they ran, else why there were no frames.
    static string CameraFrames()
    {
        IntPtr context = GraphNative.Context_create();
        Native.Reference_ref(context);
        if (HostScenes.HostSurface_open(context, Size) == 0) {
            Native.Reference_unref(context);
            return Marshal.PtrToStringAnsi(HostScenes.HostSurface_failure());
        }
        GraphNative.DbManager_initialize();
        IntPtr camera = GraphNative.PerspCamera_create("eye");
        Native.Reference_ref(camera);
        GraphNative.PerspCamera_setHorizontalFOV(camera, 90.0f);
        GraphNative.PerspCamera_setVerticalFOV(camera, 90.0f);
        GraphNative.Camera_setPosition(camera, new double[] { 0, 0, 0 });
        IntPtr scene = GraphNative.Scene_create("world");
        GraphNative.Camera_setScene(camera, scene);
        Equal(GraphNative.Camera_getScene(camera), scene, "the camera's scene");
        Equal(Native.Text(GraphNative.Camera_getName(camera)), "eye", "the camera's name");
        GraphNative.Camera_setUseRoiPosition(camera, 2);
        Equal(GraphNative.Camera_useRoiPosition(camera), 1, "flag 2 switches the region position on");
        GraphNative.Camera_setUseRoiPosition(camera, 0);

        // A loaded scene drawn where the projection puts it.
        Equal(HostScenes.HostScenes_writeSquares(Folder() + "/cameras.kyd"), 1, "the squares written");
        ulong flags = 0;
        IntPtr squares = GraphNative.DbManager_loadDB("$(KYGRAPHBRIDGE_HOST_SCENES)/cameras.kyd", null, ref flags, 0,
                                                      null, IntPtr.Zero);
        Check(squares != IntPtr.Zero, "the squares loaded");
        GraphNative.Group_addNode(scene, squares, -1);
        HostScenes.HostSurface_prepare(context);
        GraphNative.Camera_render(camera, context, Size, Size, Size, IntPtr.Zero);
        Equal(GraphNative.NodeLock_isLocked(), 0, "the render lock released");
        HostScenes.HostSurface_read();
        Equal(Pixel(16, 16), 0xFF0000, "red in the middle");
        Equal(Pixel(27, 16), 0x00FF00, "green at x/z = 0.7");
        Equal(Pixel(10, 16), 0, "black beside the red square");

        // Pick rays: the middle looks along -z; a corner of a 90-degree view
        // along (-1, 1, -1) normalised.
        var position = new double[3];
        var direction = new float[3];
        GraphNative.Camera_getScreenVectors(camera, 100, 100, 200, 200, position, direction);
        Check(Math.Abs(direction[0]) < 1e-3 && Math.Abs(direction[1]) < 1e-3 && Math.Abs(direction[2] + 1) < 1e-3,
              "the middle ray: " + string.Join(",", direction));
        GraphNative.Camera_getScreenVectors(camera, 0, 0, 200, 200, position, direction);
        float k = (float)(1 / Math.Sqrt(3));
        Check(Math.Abs(direction[0] + k) < 1e-2 && Math.Abs(direction[1] - k) < 1e-2 && Math.Abs(direction[2] + k) < 1e-2,
              "the corner ray: " + string.Join(",", direction));

        // The cull traverse action draws nothing, yet a loader under the
        // camera sees the render count advance and loads its subtree,
        // reported through the loader callback on a loader thread.
        Equal(HostScenes.HostScenes_writeTile(Folder() + "/paged.kyd", "paged"), 1, "the tile written");
        Equal(HostScenes.HostScenes_writePager(Folder() + "/pager.kyd", Folder() + "/paged.kyd"), 1, "the pager written");
        GraphNative.DynamicLoaderManager_setNumberOfActiveLoaders(1);
        GraphNative.DynamicLoaderManager_startManager(1, 0);
        GraphNative.DynamicLoader_SetCallback(onLoaderA);
        GraphNative.DynamicLoader_SetCallback(onLoaderB);
        IntPtr paging = GraphNative.DbManager_loadDB("$(KYGRAPHBRIDGE_HOST_SCENES)/pager.kyd", null, ref flags, 0,
                                                     null, IntPtr.Zero);
        Check(paging != IntPtr.Zero, "the pager loaded");
        GraphNative.Group_addNode(scene, paging, -1);
        IntPtr walk = GraphNative.NodeIterator_create(paging);
        Native.Reference_ref(walk);
        GraphNative.NodeIterator_iterate(walk);
        IntPtr loader = GraphNative.NodeIterator_current(walk);
        Native.Reference_unref(walk);
        Equal(Native.Text(Native.Reference_getReferenceTypeName(loader)), "kyDynamicLoader", "the loader read back");
        IntPtr cull = GraphNative.CullTraverseAction_create();
        Native.Reference_ref(cull);
        GraphNative.CullTraverseAction_setOmniTraverser(cull, 1);
        HostScenes.HostSurface_prepare(context);
        GraphNative.Camera_render(camera, context, Size, Size, Size, cull);
        HostScenes.HostSurface_read();
        Equal(Pixel(16, 16), 0, "the cull action drew nothing");
        Check(GraphNative.DynamicLoader_getLastAccessRenderCount(loader) > 0, "the loader saw the render count");
        int me = Thread.CurrentThread.ManagedThreadId;
        for (int i = 0; i < 2000 && !LoaderCalls(loader).Any(c => c.State == 1); ++i) {
            Thread.Sleep(5);
            GraphNative.Camera_render(camera, context, Size, Size, Size, cull);
        }
        List<LoaderCall> calls = LoaderCalls(loader);
        Check(calls.Any(c => c.State == 1), "loaded: " + string.Join(",", calls.Select(c => c.State)));
        Equal(string.Join(",", calls.Select(c => c.State).Where(s => s != 6).Take(3)), "2,4,1", "queued, loading, loaded");
        LoaderCall loaded = calls.First(c => c.State == 1);
        Check(loaded.Node != IntPtr.Zero, "the loaded node comes along");
        Check(loaded.Thread != me, "loaded on a loader thread");
        Equal(loaderCallsA, 0, "the first callback was replaced");
        Equal(Tree(loader), "pager(paged(paged-leaf))", "the loader's subtree");

        GraphNative.DynamicLoader_SetCallback(null);
        int before = LoaderCalls(loader).Count;
        GraphNative.DynamicLoaderManager_stopManager(1, 0);
        Equal(LoaderCalls(loader).Count, before, "nothing after the callback went");

        Native.Reference_unref(cull);
        Native.Reference_unref(camera);
        HostScenes.HostSurface_close();
        Native.Reference_unref(context);
        return null;
    }

    // --- Region-of-interest paging ---------------------------------------------------------

    static void Regions()
    {
        FramesOnThread(RegionFrames);
    }

    /// A camera flown along the regions with the cull traverse action: the
    /// regions near it load and those it left are purged, heard through the
    /// loader callback.
    static string RegionFrames()
    {
        IntPtr context = GraphNative.Context_create();
        Native.Reference_ref(context);
        if (HostScenes.HostSurface_open(context, Size) == 0) {
            Native.Reference_unref(context);
            return Marshal.PtrToStringAnsi(HostScenes.HostSurface_failure());
        }
        GraphNative.DbManager_initialize();
        Equal(HostScenes.HostScenes_writeTile(Folder() + "/region.kyd", "region"), 1, "the tile written");
        Equal(HostScenes.HostScenes_writeRegions(Folder() + "/regions.kyd", Folder() + "/region.kyd"), 1,
              "the regions written");
        ulong flags = 0;
        IntPtr regions = GraphNative.DbManager_loadDB("$(KYGRAPHBRIDGE_HOST_SCENES)/regions.kyd", null, ref flags, 0,
                                                      null, IntPtr.Zero);
        Check(regions != IntPtr.Zero, "the regions loaded");
        IntPtr scene = GraphNative.Scene_create("world");
        GraphNative.Group_addNode(scene, regions, -1);
        IntPtr camera = GraphNative.PerspCamera_create("flyer");
        Native.Reference_ref(camera);
        GraphNative.Camera_setScene(camera, scene);
        IntPtr cull = GraphNative.CullTraverseAction_create();
        Native.Reference_ref(cull);
        GraphNative.CullTraverseAction_setOmniTraverser(cull, 1);
        GraphNative.DynamicLoaderManager_setNumberOfActiveLoaders(1);
        GraphNative.DynamicLoaderManager_startManager(1, 0);
        lock (loaderCalls)
            loaderCalls.Clear();
        GraphNative.DynamicLoader_SetCallback(onLoaderB);

        // Flown from x = 0 to x = 200 and held there until the first region went.
        Func<uint, int> loaders = state => {
            lock (loaderCalls)
                return loaderCalls.Where(c => c.State == state).Select(c => c.Loader).Distinct().Count();
        };
        for (int step = 0; step <= 40; ++step) {
            GraphNative.Camera_setPosition(camera, new double[] { 5.0 * step, 0, 0 });
            for (int i = 0; i < 20 && loaders(1) < Math.Min(3, step / 20 + 1); ++i) {
                HostScenes.HostSurface_prepare(context);
                GraphNative.Camera_render(camera, context, Size, Size, Size, cull);
                Thread.Sleep(5);
            }
        }
        for (int i = 0; i < 400 && loaders(0) < 2; ++i) {
            HostScenes.HostSurface_prepare(context);
            GraphNative.Camera_render(camera, context, Size, Size, Size, cull);
            Thread.Sleep(5);
        }
        Equal(loaders(1), 3, "every region along the path loaded");
        Check(loaders(0) >= 2, "the regions left behind were purged: " + loaders(0));
        GraphNative.DynamicLoader_SetCallback(null);
        GraphNative.DynamicLoaderManager_stopManager(1, 0);

        Native.Reference_unref(cull);
        Native.Reference_unref(camera);
        HostScenes.HostSurface_close();
        Native.Reference_unref(context);
        return null;
    }
}
