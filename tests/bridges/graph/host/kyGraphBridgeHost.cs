// The graph bridge driven from managed code, as a host drives it: one mono
// process holds both bridges, builds scenes through the graph bridge and
// releases every handle through the base bridge's Reference_unref. One
// section per run (kyBridgeHostChecks.cs).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using KySDK.Bridge;

static partial class Host
{
    static string Name(IntPtr node) { return Native.Text(GraphNative.Node_getName(node)); }

    static int Main(string[] args)
    {
        return Run("kyGraphBridgeHost.exe", args, new Dictionary<string, Action> {
            { "exports", Exports }, { "iterator", Iterator }, { "tree", Tree }, { "locks", Locks },
            { "actions", Actions }, { "geometry", Geometry }, { "textures", Textures },
            { "intersector", IntersectorSection },
            { "platform", Platform }, { "loading", Loading }, { "cameras", Cameras },
            { "scenes", Scenes }, { "regions", Regions },
        });
    }

    // --- Every export is declared, and each declaration binds ------------------------

    static void Exports()
    {
        CheckDeclarations(typeof(GraphNative), Environment.GetEnvironmentVariable("KY_GRAPH_BRIDGE_EXPORTS"), 150);
    }

    // --- The node iterator and its group ------------------------------------------------

    static void Iterator()
    {
        IntPtr group = GraphNative.Group_create("group");
        Native.Reference_ref(group);
        IntPtr first = GraphNative.Node_create("first");
        IntPtr second = GraphNative.Node_create("second");
        GraphNative.Group_addNode(group, second, -1);
        GraphNative.Group_addNode(group, first, 0);
        GraphNative.Group_addNode(group, GraphNative.Node_create("third"), -1);
        Equal(Native.Text(Native.Reference_getReferenceTypeName(group)), "kyGroup", "group type");

        IntPtr walk = GraphNative.NodeIterator_create(group);
        Native.Reference_ref(walk);
        Equal(GraphNative.NodeIterator_current(walk), IntPtr.Zero, "a fresh iterator's current");
        Equal(GraphNative.NodeIterator_iterate(walk), 1, "one step");
        Equal(GraphNative.NodeIterator_current(walk), first, "index 0 put first in front");
        Equal(GraphNative.NodeIterator_iterate(walk), 1, "second step");
        Equal(GraphNative.NodeIterator_current(walk), second, "then second");
        Equal(GraphNative.NodeIterator_iterate(walk), 1, "third step");
        Equal(Name(GraphNative.NodeIterator_current(walk)), "third", "-1 appended third");
        Equal(GraphNative.NodeIterator_iterate(walk), 0, "the step after the last");
        Equal(GraphNative.NodeIterator_current(walk), IntPtr.Zero, "current after the last");
        GraphNative.NodeIteratorreset(walk);
        Equal(GraphNative.NodeIterator_current(walk), IntPtr.Zero, "current after reset");
        Equal(GraphNative.NodeIterator_iterate(walk), 1, "a step after reset");
        Equal(GraphNative.NodeIterator_current(walk), first, "reset starts over");

        // The host lets go of the group; the iterator keeps it.
        Native.Reference_ref(second);
        Native.Reference_unref(group);
        Equal(Native.Reference_getRef(group), 1u, "the iterator's reference");
        Equal(GraphNative.NodeIterator_iterate(walk), 1, "the walk goes on");
        Equal(GraphNative.NodeIterator_current(walk), second, "over the released group");
        Equal(Native.Reference_getRef(second), 2u, "the group still holds its child");
        Native.Reference_unref(walk);
        Equal(Native.Reference_getRef(second), 1u, "the group went with the iterator");
        Native.Reference_unref(second);
    }

    // --- 10,000 nodes built, walked and released -----------------------------------------

    static void Tree()
    {
        IntPtr root = GraphNative.Scene_create("root");
        Native.Reference_ref(root);
        // The host keeps every leaf as well, to see the groups let go of them.
        var leaves = new List<IntPtr>();
        for (int g = 0; g < 99; ++g) {
            IntPtr group = g % 3 == 0 ? GraphNative.Group_create("g" + g)
                         : g % 3 == 1 ? GraphNative.Transform_create("g" + g) : GraphNative.Lod_create("g" + g);
            GraphNative.Group_addNode(root, group, -1);
            for (int n = 0; n < 100; ++n) {
                IntPtr leaf = GraphNative.Node_create("n" + n);
                Native.Reference_ref(leaf);
                leaves.Add(leaf);
                GraphNative.Group_addNode(group, leaf, g % 2 == 0 ? -1 : 0);
            }
        }
        int count = 1, wrong = 0;
        IntPtr outer = GraphNative.NodeIterator_create(root);
        Native.Reference_ref(outer);
        int groupIndex = 0;
        while (GraphNative.NodeIterator_iterate(outer) != 0) {
            IntPtr group = GraphNative.NodeIterator_current(outer);
            ++count;
            if (Name(group) != "g" + groupIndex)
                ++wrong;
            IntPtr inner = GraphNative.NodeIterator_create(group);
            Native.Reference_ref(inner);
            int index = 0;
            while (GraphNative.NodeIterator_iterate(inner) != 0) {
                ++count;
                int expected = groupIndex % 2 == 0 ? index : 99 - index;
                if (Name(GraphNative.NodeIterator_current(inner)) != "n" + expected)
                    ++wrong;
                ++index;
            }
            Native.Reference_unref(inner);
            ++groupIndex;
        }
        Native.Reference_unref(outer);
        Equal(count, 10000, "nodes walked");
        Equal(wrong, 0, "nodes out of place");
        Equal(leaves.Count(l => Native.Reference_getRef(l) == 2), 9900, "leaves held by their group and the host");
        // The root's last reference takes the 99 groups with it, and they
        // their references to the leaves.
        Native.Reference_unref(root);
        Equal(leaves.Count(l => Native.Reference_getRef(l) == 1), 9900, "leaves held by the host alone");
        foreach (IntPtr leaf in leaves)
            Native.Reference_unref(leaf);
    }

    // --- The node lock across threads ------------------------------------------------------

    static void Locks()
    {
        var held = new ManualResetEventSlim();
        var release = new ManualResetEventSlim();
        int editorByMe = -1, editorAfter = -1;
        var editor = new Thread(() => {
            GraphNative.NodeLock_waitLockEdit();
            editorByMe = GraphNative.NodeLock_isLockedByMe();
            held.Set();
            release.Wait();
            GraphNative.NodeLock_unLock();
            editorAfter = GraphNative.NodeLock_isLockedByMe();
        });
        editor.Start();
        held.Wait();
        Equal(editorByMe, 1, "the editor holds the lock");
        Equal(GraphNative.NodeLock_isLocked(), 1, "isLocked");
        Equal(GraphNative.NodeLock_isLockedEdit(), 1, "isLockedEdit");
        Equal(GraphNative.NodeLock_isLockedRender(), 0, "isLockedRender");
        Equal(GraphNative.NodeLock_isLockedByMe(), 0, "not by this thread");
        Equal(GraphNative.NodeLock_tryLockEdit(30), 0, "tryLockEdit against the editor");
        Equal(GraphNative.NodeLock_tryLockRender(10), 0, "tryLockRender against the editor");
        Equal(GraphNative.NodeLock_isLockedByMe(), 0, "a failed try leaves nothing to unlock");
        release.Set();
        editor.Join();
        Equal(editorAfter, 0, "the editor let go");
        Equal(GraphNative.NodeLock_isLocked(), 0, "free again");

        // Two render holders share the lock and keep an editor out.
        var readers = new List<Thread>();
        var bothHeld = new CountdownEvent(2);
        var done = new ManualResetEventSlim();
        for (int i = 0; i < 2; ++i) {
            var reader = new Thread(() => {
                GraphNative.NodeLock_waitLockRender();
                bothHeld.Signal();
                done.Wait();
                GraphNative.NodeLock_unLock();
            });
            reader.Start();
            readers.Add(reader);
        }
        bothHeld.Wait();
        Equal(GraphNative.NodeLock_isLockedRender(), 1, "isLockedRender with two readers");
        Equal(GraphNative.NodeLock_isLockedEdit(), 0, "no editor");
        Equal(GraphNative.NodeLock_tryLockEdit(20), 0, "an editor waits for the readers");
        Equal(GraphNative.NodeLock_tryLockRender(0), 1, "a third reader joins");
        Equal(GraphNative.NodeLock_isLockedByMe(), 1, "held by this thread");
        GraphNative.NodeLock_unLock();
        done.Set();
        foreach (Thread reader in readers)
            reader.Join();
        Equal(GraphNative.NodeLock_tryLockEdit(0), 1, "free for an editor");
        Equal(GraphNative.NodeLock_isLockedEdit(), 1, "edit held");
        GraphNative.NodeLock_unLock();
        Equal(GraphNative.NodeLock_isLocked(), 0, "released");
    }

    // --- Node actions on frames of the render path ----------------------------------------

    struct Call
    {
        public IntPtr Action, Node, TraverseAction, UserData;
        public uint Event;
        public int Thread;
    }

    static readonly List<Call> calls = new List<Call>();
    // Held for as long as it is registered: the bridge keeps only the pointer.
    static readonly NodeActionCallback callback = OnAction;

    static void OnAction(IntPtr action, uint nodeEvent, IntPtr context, IntPtr node, IntPtr traverseAction,
                         IntPtr userData)
    {
        lock (calls)
            calls.Add(new Call { Action = action, Event = nodeEvent, Node = node, TraverseAction = traverseAction,
                                 UserData = userData, Thread = Thread.CurrentThread.ManagedThreadId });
    }

    static List<Call> Take()
    {
        lock (calls) {
            var taken = new List<Call>(calls);
            calls.Clear();
            return taken;
        }
    }

    static string Events(List<Call> taken, IntPtr node)
    {
        return string.Join(",", taken.Where(c => c.Node == node).Select(c => c.Event.ToString()));
    }

    static void Actions()
    {
        FramesOnThread(ActionFrames);
    }

    /// Runs frames on a thread of their own, where their context is current;
    /// frames answers null when it ran, else why there were no frames (a
    /// failure under KY_TEST_REQUIRE_GL, a skip otherwise).
    static void FramesOnThread(Func<string> frames)
    {
        string failure = null;
        var renderer = new Thread(() => failure = frames());
        renderer.Start();
        renderer.Join();
        if (failure != null) {
            if (Environment.GetEnvironmentVariable("KY_TEST_REQUIRE_GL") == "1")
                Check(false, "no frames: " + failure);
            else
                Console.WriteLine("skipped: no frames: " + failure);
        }
    }

    /// The node-action cases; null when they ran, else why there were no frames.
    static string ActionFrames()
    {
        if (HostFrames.HostFrames_open() == 0)
            return Marshal.PtrToStringAnsi(HostFrames.HostFrames_failure());
        int me = Thread.CurrentThread.ManagedThreadId;
        GraphNative.NodeAction_SetCallback_OnAction(callback);
        IntPtr action = GraphNative.NodeAction_create("watch");
        Native.Reference_ref(action);
        Equal(Native.Text(GraphNative.NodeAction_getName(action)), "watch", "action name");
        IntPtr selector = HostFrames.HostFrames_switch();
        IntPtr node = GraphNative.Node_create("watched");
        HostFrames.HostFrames_placeInView(node);
        GraphNative.Group_addNode(selector, node, -1);
        IntPtr marker = new IntPtr(0x5eed);
        GraphNative.NodeActionProvider_addActionInterface(node, action, 16, marker);
        GraphNative.NodeActionProvider_addActionInterface(node, action, 17, marker);
        Equal(Take().Count, 0, "attaching passes nothing on");

        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        List<Call> taken = Take();
        Equal(Events(taken, node), "16", "three traversed frames give one 16");
        Check(taken.All(c => c.Thread == me), "callbacks on the traversing thread");
        Check(taken.All(c => c.UserData == marker && c.Action == action), "action and user data");
        HostFrames.HostFrames_frame(0, IntPtr.Zero);
        HostFrames.HostFrames_frame(0, IntPtr.Zero);
        Equal(Events(Take(), node), "17", "two refused frames give one 17");
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        Equal(Events(Take(), node), "16", "traversed again: one 16");

        // Event 0 of an attached action comes every time.
        GraphNative.NodeAction_attach(action, node);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        Equal(Events(Take(), node), "0,0", "event 0 on every frame");
        // Detached from 0 and attached again: the next 16 is passed on.
        GraphNative.NodeAction_deattach(action, node);
        GraphNative.NodeAction_attach(action, node);
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        Equal(Events(Take(), node), "16,0", "after attaching again");

        // Without a callback nothing arrives, but the states change.
        GraphNative.NodeAction_SetCallback_OnAction(null);
        HostFrames.HostFrames_frame(0, IntPtr.Zero);
        GraphNative.NodeAction_SetCallback_OnAction(callback);
        HostFrames.HostFrames_frame(0, IntPtr.Zero);
        Equal(Events(Take(), node), "", "the 17 went by without a callback");
        HostFrames.HostFrames_frame(1, IntPtr.Zero);
        Equal(Events(Take(), node), "16,0", "and the next 16 is a transition");

        // The cull traverse action visits without drawing; the omni-traverser
        // visits what the camera does not see too.
        IntPtr cull = GraphNative.CullTraverseAction_create();
        Native.Reference_ref(cull);
        Equal(Native.Text(Native.Reference_getTypeName(Native.Reference_getType(cull))), "CullTraverseAction",
              "the cull action's type");
        HostFrames.HostFrames_frame(1, cull);
        taken = Take();
        Equal(Events(taken, node), "0", "the cull traversal enters the node");
        Check(taken.All(c => c.TraverseAction == cull), "the cull action is the traversal");
        GraphNative.CullTraverseAction_setOmniTraverser(cull, 1);
        HostFrames.HostFrames_frame(1, cull);
        Equal(Events(Take(), node), "0", "omni-traverser");

        GraphNative.NodeAction_SetCallback_OnAction(null);
        HostFrames.HostFrames_close();
        Native.Reference_unref(cull);
        Native.Reference_unref(action);
        return null;
    }
}
