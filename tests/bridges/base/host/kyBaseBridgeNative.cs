// The exports of libkyBaseBridge64.so as a managed host declares them:
// handles and type records as IntPtr, texts as UTF-16 strings, text results
// as IntPtr read with Marshal.PtrToStringUni (the bridge owns the buffer),
// GUIDs as System.Guid and vectors as blittable structs returned by value.
using System;
using System.Runtime.InteropServices;

namespace KySDK.Bridge
{
    [StructLayout(LayoutKind.Sequential)]
    public struct Vec2 { public float x, y; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Vec3 { public float x, y, z; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Vec4 { public float x, y, z, w; }

    public static class Native
    {
        public const string Lib = "kyBaseBridge64";

        /// <summary>A text result copied into a managed string; null for null.</summary>
        public static string Text(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringUni(text);
        }

        // --- Start-up, references, thread and event --------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern int Initialize_kyBaseBridge();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Platform_initialize();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Platform_uninitialize();
        [DllImport(Lib, ExactSpelling = true)] public static extern void Reference_ref(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Reference_unref(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Reference_unrefNoDelete(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Reference_getRef(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Reference_clone(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Reference_getType(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Reference_getTypeName(IntPtr type);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Reference_getReferenceTypeName(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Reference_getParentType(IntPtr type);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Reference_isOfType(IntPtr handle, IntPtr type);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Thread_getThreadID();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Event_create();

        // --- Values ----------------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_void();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_num(double value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_str([MarshalAs(UnmanagedType.LPWStr)] string text);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_guid(Guid guid);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_vec2(float x, float y);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_vec3(float x, float y, float z);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_vec4(float x, float y, float z, float w);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_create_reference(IntPtr handle);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeInt64_create(long value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeError_create([MarshalAs(UnmanagedType.LPWStr)] string text);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeTimeTagged_create_timetag(double time, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_getDynamicType(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern int DynamicType_is(IntPtr value, [MarshalAs(UnmanagedType.LPWStr)] string typeName);
        [DllImport(Lib, ExactSpelling = true)] public static extern double DynamicType_getNumber(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_getString(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern Guid DynamicType_getGuid(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern Vec2 DynamicType_getVec2(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern Vec3 DynamicType_getVec3(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern Vec4 DynamicType_getVec4(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_getReference(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern long DynamicTypeInt64_getInt64(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeError_getError(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern int DynamicTypeError_isError(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern double DynamicTypeTimeTagged_getTimeTag(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeTimeTagged_getData(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_asString(IntPtr value, int content, int named, [MarshalAs(UnmanagedType.LPWStr)] string elementName);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_asJSON(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_fromXML([MarshalAs(UnmanagedType.LPWStr)] string xml, int everyElement);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_fromJSON([MarshalAs(UnmanagedType.LPWStr)] string json);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicType_fromString([MarshalAs(UnmanagedType.LPWStr)] string text, [MarshalAs(UnmanagedType.LPWStr)] string typeName, int everyElement);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicType_write(IntPtr value, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicType_read(IntPtr value, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicType_pushBack(IntPtr value, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint DynamicType_getDataSize(IntPtr value, IntPtr adapter);

        // --- Arrays, containers and the iterator --------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeArray_create_array();
        [DllImport(Lib, ExactSpelling = true)] public static extern uint DynamicTypeArray_getSize(IntPtr array);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeArray_add(IntPtr array, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeArray_set(IntPtr array, uint index, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeArray_get(IntPtr array, uint index);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeArray_clear(IntPtr array);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint DynamicTypeArray_index_of(IntPtr array, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeArray_insert_at(IntPtr array, uint index, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeArray_remove_at(IntPtr array, uint index);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeArray_pack_array(IntPtr array);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeArray_unpack_array(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainer_create_cont();
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeContainer_setAttribute(IntPtr container, [MarshalAs(UnmanagedType.LPWStr)] string name, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainer_getAttribute(IntPtr container, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern int DynamicTypeContainer_hasAttribute(IntPtr container, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainer_pack_cont(IntPtr container);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainer_unpack_cont(IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainerIterator_create(IntPtr container);
        [DllImport(Lib, ExactSpelling = true)] public static extern int DynamicTypeContainerIterator_iterate(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainerIterator_current(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicTypeContainerIterator_current_name(IntPtr iterator);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicTypeContainerIterator_reset(IntPtr iterator);

        // --- Vectors and matrices ---------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec2_asString(float[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec3_asString(float[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec4_asString(float[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec2D_asString(double[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec3D_asString(double[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Vec4D_asString(double[] v);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Quaternion_asString(float[] q);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Matrix3_asString(float[] m);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Matrix4_asString(float[] m);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Matrix3_inverse(float[] m, [In, Out] float[] output);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Matrix4_inverse(float[] m, [In, Out] float[] output);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Matrix3_euler_yxz([In, Out] float[] output, float a1, float a2, float a3);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Matrix3_euler_zxy([In, Out] float[] output, float a1, float a2, float a3);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Matrix3_quaternion(float[] m, [In, Out] float[] q);

        // --- Modules, event receivers and objects -------------------------------------
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void EventCallback(IntPtr receiver, IntPtr sender, ulong id, IntPtr a0, IntPtr a1, IntPtr a2,
                                           IntPtr a3, IntPtr a4, IntPtr a5, IntPtr a6, IntPtr a7, IntPtr a8, IntPtr a9);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Module_getModule([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Module_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Module_invokeMethod(IntPtr module, [MarshalAs(UnmanagedType.LPWStr)] string method, IntPtr a0, IntPtr a1, IntPtr a2, IntPtr a3, IntPtr a4, IntPtr a5, IntPtr a6, IntPtr a7, IntPtr a8, IntPtr a9);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Module_invokeModuleMethod([MarshalAs(UnmanagedType.LPWStr)] string moduleName, [MarshalAs(UnmanagedType.LPWStr)] string method);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Module_sendEvent(IntPtr module, ulong id, IntPtr a0, IntPtr a1, IntPtr a2, IntPtr a3, IntPtr a4, IntPtr a5, IntPtr a6, IntPtr a7, IntPtr a8, IntPtr a9);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Module_addSubscriber(IntPtr module, IntPtr listener);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Module_removeSubscriber(IntPtr module, IntPtr listener);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicEventReceiver_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DynamicEventReceiver_getNativeInterface(IntPtr receiver);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DynamicEventReceiver_SetCallback_OnEvent(EventCallback callback);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Object_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern int Object_hasAttribute(IntPtr obj, [MarshalAs(UnmanagedType.LPWStr)] string userData, [MarshalAs(UnmanagedType.LPWStr)] string attribute);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Object_getAttribute(IntPtr obj, [MarshalAs(UnmanagedType.LPWStr)] string userData, [MarshalAs(UnmanagedType.LPWStr)] string attribute);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Object_setAttribute(IntPtr obj, [MarshalAs(UnmanagedType.LPWStr)] string userData, [MarshalAs(UnmanagedType.LPWStr)] string attribute, IntPtr value);

        // --- Debug station, messages, memory control, keys and network -----------------
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int DebugCommandCallback(IntPtr station, IntPtr command);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void MessageCallback(IntPtr sender, int level, IntPtr text);
        [DllImport(Lib, ExactSpelling = true)] public static extern void DebugCommandStation_SetCallback(DebugCommandCallback callback);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr DebugCommandStation_create([MarshalAs(UnmanagedType.LPWStr)] string url, int echo);
        [DllImport(Lib, ExactSpelling = true)] public static extern int DebugCommandStation_exec(IntPtr station);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Message_SetCallback(MessageCallback callback);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Message_message([MarshalAs(UnmanagedType.LPWStr)] string sender, int level, [MarshalAs(UnmanagedType.LPWStr)] string text);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Message_setMessageLevel(int level);
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_traceAlloc(int on);
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_debugMem(int on);
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_resetDebugMem(uint state, uint thread, int includeInternal);
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_dumpAllocMem(int newDelta, uint state, uint thread, int includeInternal);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint MemoryControl_updateState(uint state, uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint MemoryControl_getState(uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern ulong MemoryControl_getAllocMem(uint state, uint thread, int ordinary, int internalToo, int newDelta);
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_cleanAllocMem();
        [DllImport(Lib, ExactSpelling = true)] public static extern void MemoryControl_useFormatOutput(int on);
        [DllImport(Lib, ExactSpelling = true)] public static extern void KeyDatabase_setDefaultRegistry([MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern int KeyDatabase_setLocalRegistry([MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr KeyDatabase_getUserKey([MarshalAs(UnmanagedType.LPWStr)] string key, [MarshalAs(UnmanagedType.LPWStr)] string password, int userOnly);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr KeyDatabase_getDefaultUserKey([MarshalAs(UnmanagedType.LPWStr)] string key, [MarshalAs(UnmanagedType.LPWStr)] string defaultValue, [MarshalAs(UnmanagedType.LPWStr)] string password, int userOnly);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr KeyDatabase_getGlobalKey([MarshalAs(UnmanagedType.LPWStr)] string key, [MarshalAs(UnmanagedType.LPWStr)] string password);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr KeyDatabase_getDefaultGlobalKey([MarshalAs(UnmanagedType.LPWStr)] string key, [MarshalAs(UnmanagedType.LPWStr)] string defaultValue, [MarshalAs(UnmanagedType.LPWStr)] string password);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Network_GetHostAddress([MarshalAs(UnmanagedType.LPWStr)] string adapter);

        // --- Images, time and timers ---------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Image_create([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Image_setName(IntPtr image, [MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Image_getName(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Image_getFormat(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Image_getImageType(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Image_getWidth(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Image_getHeight(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Image_getDepth(IntPtr image);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Image_getImageArray(IntPtr image, out uint count, out IntPtr bytes);
        [DllImport(Lib, ExactSpelling = true)] public static extern ulong Image_getRegisteredImageData();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Time_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Time_create_seconds(double seconds);
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_systemSeconds();
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_now();
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_getSystemTimeOffset();
        [DllImport(Lib, ExactSpelling = true)] public static extern void Time_setSystemTimeOffset(double offset);
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_seconds(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_daySeconds(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern double Time_minuteSeconds(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern byte Time_minute(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern byte Time_hour(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern byte Time_day(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern byte Time_month(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint Time_year(IntPtr time);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Timer_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern double Timer_getTime(IntPtr timer);
    }
}
