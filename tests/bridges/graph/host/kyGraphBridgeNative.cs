// The exports of libkyGraphBridge64.so as a managed host declares them:
// handles as IntPtr (released through the base bridge's Reference_unref),
// texts as UTF-16 strings, text results as IntPtr read with
// Marshal.PtrToStringUni, vectors as float arrays the bridge fills.
using System;
using System.Runtime.InteropServices;

namespace KySDK.Bridge
{
    /// <summary>The host's node-action callback.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void NodeActionCallback(IntPtr action, uint nodeEvent, IntPtr context, IntPtr node,
                                            IntPtr traverseAction, IntPtr userData);

    public static partial class GraphNative
    {
        public const string Lib = "kyGraphBridge64";

        // --- Nodes -----------------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Node_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_setName(IntPtr node, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Node_getName(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_debug(IntPtr node, int flags);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_hasState(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Node_getState(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_setState(IntPtr node, IntPtr state);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_hasDirtySaveData(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_setDirtySaveData(IntPtr node, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_saveDirtyData(IntPtr node, [MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern float Node_getBoundaryRadius(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_getBoundaryCenter(IntPtr node, [Out] float[] center);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_getForceLocalIncludeBoundary(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_setForceLocalIncludeBoundary(IntPtr node, int flag);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Node_setCullMask(IntPtr node, int mask);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_getCullMask(IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Node_isCulled(IntPtr node, int mask);

        // --- Groups, the node iterator, transforms, levels of detail, scenes -------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Group_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Group_addNode(IntPtr group, IntPtr node, int index);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr NodeIterator_create(IntPtr group);
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeIterator_iterate(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr NodeIterator_current(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeIteratorreset(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Transform_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Transform_hasTranslation(IntPtr transform);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Transform_getTranslation(IntPtr transform, [Out] float[] translation);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Lod_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Scene_create([MarshalAs(UnmanagedType.LPWStr)] string name);

        // --- States ----------------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr State_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern int State_hasTexture(IntPtr state, int unit);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr State_getTexture(IntPtr state, int unit);
        [DllImport(Lib, ExactSpelling = true)] public static extern void State_setTexture(IntPtr state, IntPtr texture, int unit);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint State_getMode(IntPtr state, uint mode);

        // --- The node lock ---------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeLock_waitLockEdit();
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeLock_waitLockRender();
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeLock_unLock();
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_tryLockEdit(int milliseconds);
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_tryLockRender(int milliseconds);
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_isLocked();
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_isLockedEdit();
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_isLockedRender();
        [DllImport(Lib, ExactSpelling = true)] public static extern int NodeLock_isLockedByMe();

        // --- Node actions and the cull traverse action ----------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr NodeAction_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeAction_setName(IntPtr action, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr NodeAction_getName(IntPtr action);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeAction_attach(IntPtr action, IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeAction_deattach(IntPtr action, IntPtr node);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeAction_SetCallback_OnAction(NodeActionCallback callback);
        [DllImport(Lib, ExactSpelling = true)] public static extern void NodeActionProvider_addActionInterface(IntPtr node, IntPtr action, int nodeEvent, IntPtr userData);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr CullTraverseAction_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern void CullTraverseAction_setOmniTraverser(IntPtr action, int flag);
    }

    /// <summary>The test library that renders frames of the render path on Mesa.</summary>
    public static class HostFrames
    {
        public const string Lib = "kyGraphBridgeHostFrames";
        /// <summary>1 when the frames' context is current on the calling thread.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern int HostFrames_open();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr HostFrames_failure();
        /// <summary>The switch under the scene: a group handle whose children are shown or refused.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr HostFrames_switch();
        /// <summary>Gives a node a sphere in front of the camera.</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern void HostFrames_placeInView(IntPtr node);
        /// <summary>One frame through the camera's render with the render action (or the given one).</summary>
        [DllImport(Lib, ExactSpelling = true)] public static extern void HostFrames_frame(int show, IntPtr traverseAction);
        [DllImport(Lib, ExactSpelling = true)] public static extern void HostFrames_close();
    }
}
