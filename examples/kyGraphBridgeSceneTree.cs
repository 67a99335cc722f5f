// A managed host of the graph bridge: initialises the platform, loads a scene
// file, prints its node tree with each node's name, type and bounding sphere
// and, when an X display is present, shows the scene in the camera debug
// window for a few frames.
//
//   mono kyGraphBridgeSceneTree.exe <scene file> [frames]
//
// Build: mcs -out:kyGraphBridgeSceneTree.exe kyGraphBridgeSceneTree.cs; run
// with libkyGraphBridge64.so and libkyBaseBridge64.so on LD_LIBRARY_PATH.
using System;
using System.Runtime.InteropServices;
using System.Threading;

static class SceneTree
{
    const string Graph = "kyGraphBridge64";
    const string Base = "kyBaseBridge64";

    // The graph bridge's start-up: its own pair, apart from the base bridge's.
    [DllImport(Graph, ExactSpelling = true)] static extern int Platform_initialize();
    [DllImport(Graph, ExactSpelling = true)] static extern int Platform_uninitialize(int force, int all);
    [DllImport(Graph, ExactSpelling = true)] static extern void DbManager_initialize();
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr DbManager_loadDB([MarshalAs(UnmanagedType.LPWStr)] string url, [MarshalAs(UnmanagedType.LPWStr)] string extension, IntPtr flags, uint version, [MarshalAs(UnmanagedType.LPWStr)] string password, IntPtr associatedData);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr Node_getName(IntPtr node);
    [DllImport(Graph, ExactSpelling = true)] static extern float Node_getBoundaryRadius(IntPtr node);
    [DllImport(Graph, ExactSpelling = true)] static extern void Node_getBoundaryCenter(IntPtr node, [Out] float[] center);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr NodeIterator_create(IntPtr group);
    [DllImport(Graph, ExactSpelling = true)] static extern int NodeIterator_iterate(IntPtr iterator);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr NodeIterator_current(IntPtr iterator);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr Scene_create([MarshalAs(UnmanagedType.LPWStr)] string name);
    [DllImport(Graph, ExactSpelling = true)] static extern void Group_addNode(IntPtr group, IntPtr node, int index);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr PerspCamera_create([MarshalAs(UnmanagedType.LPWStr)] string name);
    [DllImport(Graph, ExactSpelling = true)] static extern void PerspCamera_setVerticalFOV(IntPtr camera, float degrees);
    [DllImport(Graph, ExactSpelling = true)] static extern void PerspCamera_setHorizontalFOV(IntPtr camera, float degrees);
    [DllImport(Graph, ExactSpelling = true)] static extern void Camera_setPosition(IntPtr camera, double[] position);
    [DllImport(Graph, ExactSpelling = true)] static extern void Camera_setFarClipPlane(IntPtr camera, float plane);
    [DllImport(Graph, ExactSpelling = true)] static extern void Camera_setScene(IntPtr camera, IntPtr scene);
    [DllImport(Graph, ExactSpelling = true)] static extern IntPtr Context_create();
    [DllImport(Graph, ExactSpelling = true)] static extern void Camera_debug(IntPtr camera, IntPtr context, int show);
    [DllImport(Graph, ExactSpelling = true)] static extern void Camera_debug_refresh();
    // Handles of both bridges are held and released through the base bridge.
    [DllImport(Base, ExactSpelling = true)] static extern void Reference_ref(IntPtr handle);
    [DllImport(Base, ExactSpelling = true)] static extern void Reference_unref(IntPtr handle);
    [DllImport(Base, ExactSpelling = true)] static extern IntPtr Reference_getReferenceTypeName(IntPtr handle);
    [DllImport(Base, ExactSpelling = true)] static extern IntPtr Reference_getType(IntPtr handle);
    [DllImport(Base, ExactSpelling = true)] static extern IntPtr Reference_getParentType(IntPtr type);
    [DllImport(Base, ExactSpelling = true)] static extern IntPtr Reference_getTypeName(IntPtr type);

    static string Text(IntPtr text) { return text == IntPtr.Zero ? "" : Marshal.PtrToStringUni(text); }

    /// Whether the node is a kyGroup or of a type derived from it.
    static bool IsGroup(IntPtr node)
    {
        for (IntPtr type = Reference_getType(node); type != IntPtr.Zero; type = Reference_getParentType(type))
            if (Text(Reference_getTypeName(type)) == "kyGroup")
                return true;
        return false;
    }

    static void Print(IntPtr node, int depth)
    {
        var center = new float[3];
        Node_getBoundaryCenter(node, center);
        Console.WriteLine("{0}{1} ({2}) sphere ({3:0.###}, {4:0.###}, {5:0.###}) r {6:0.###}", new string(' ', 2 * depth),
                          Text(Node_getName(node)), Text(Reference_getReferenceTypeName(node)), center[0], center[1],
                          center[2], Node_getBoundaryRadius(node));
        if (!IsGroup(node))
            return;
        IntPtr walk = NodeIterator_create(node);
        Reference_ref(walk);
        while (NodeIterator_iterate(walk) != 0)
            Print(NodeIterator_current(walk), depth + 1);
        Reference_unref(walk);
    }

    static int Main(string[] args)
    {
        if (args.Length < 1) {
            Console.Error.WriteLine("usage: kyGraphBridgeSceneTree <scene file> [frames]");
            return 2;
        }
        int frames = args.Length > 1 ? int.Parse(args[1]) : 100;
        Platform_initialize();
        DbManager_initialize();
        IntPtr root = DbManager_loadDB(args[0], "", IntPtr.Zero, 0, null, IntPtr.Zero);
        if (root == IntPtr.Zero) {
            Console.Error.WriteLine("nothing loaded from " + args[0]);
            Platform_uninitialize(0, 1);
            return 1;
        }
        Reference_ref(root);
        Print(root, 0);

        string display = Environment.GetEnvironmentVariable("DISPLAY");
        if (!string.IsNullOrEmpty(display)) {
            // A camera looking at the scene's sphere from +z, in the debug window.
            IntPtr scene = Scene_create("scene");
            Reference_ref(scene);
            Group_addNode(scene, root, -1);
            var center = new float[3];
            Node_getBoundaryCenter(root, center);
            float radius = Math.Max(Node_getBoundaryRadius(root), 1.0f);
            IntPtr camera = PerspCamera_create("view");
            Reference_ref(camera);
            PerspCamera_setVerticalFOV(camera, 45.0f);
            PerspCamera_setHorizontalFOV(camera, 45.0f);
            Camera_setPosition(camera, new double[] { center[0], center[1], center[2] + 3.0 * radius });
            Camera_setFarClipPlane(camera, 10.0f * radius);
            Camera_setScene(camera, scene);
            IntPtr context = Context_create();
            Reference_ref(context);
            Camera_debug(camera, context, 1);
            for (int i = 0; i < frames; ++i) {
                Camera_debug_refresh();
                Thread.Sleep(10);
            }
            Camera_debug(IntPtr.Zero, IntPtr.Zero, 0);
            Console.WriteLine("shown for {0} frames in the camera debug window", frames);
            Reference_unref(context);
            Reference_unref(camera);
            Reference_unref(scene);
        }
        Reference_unref(root);
        Platform_uninitialize(0, 1);
        return 0;
    }
}
