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

        // --- Monitor, performance sections and the tracer ----------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern void Monitor_install([MarshalAs(UnmanagedType.LPWStr)] string url);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Monitor_enter([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Monitor_leave([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Monitor_addValue([MarshalAs(UnmanagedType.LPWStr)] string name, IntPtr value, double time, int id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Performance_enterPerformanceSection([MarshalAs(UnmanagedType.LPWStr)] string name);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Performance_leavePerformanceSection();
        [DllImport(Lib, ExactSpelling = true)] public static extern void Performance_clearPerformanceSection([MarshalAs(UnmanagedType.LPWStr)] string name, uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Performance_getPerformanceResult([MarshalAs(UnmanagedType.LPWStr)] string name, uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Performance_dumpPerformanceInfo(uint flags);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint PerformanceResult_getIterations(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint PerformanceResult_getRecursive(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern double PerformanceResult_getExecTotTime(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern double PerformanceResult_getExecSelfTime(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern double PerformanceResult_getExecParentTime(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern float PerformanceResult_getExecTotPercentage(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern float PerformanceResult_getExecSelfPercentage(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern float PerformanceResult_getExecParentPercentage(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint PerformanceResult_getCallers(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint PerformanceResult_getThreadID(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern double PerformanceResult_getSystemTime(IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PerformanceTracer_create();
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_run(IntPtr tracer, int wait);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PerformanceTracer_stop(IntPtr tracer, int wait);
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_isRunning(IntPtr tracer, int tick);
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_isStopping(IntPtr tracer, int tick);
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_addSection(IntPtr tracer, [MarshalAs(UnmanagedType.LPWStr)] string name, uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_removeSection(IntPtr tracer, [MarshalAs(UnmanagedType.LPWStr)] string name, uint thread);
        [DllImport(Lib, ExactSpelling = true)] public static extern int PerformanceTracer_addAll(IntPtr tracer, uint thread);

        // --- Adapters, pipes and purl frames ---------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr SerializeAdapter_getURLAdapter([MarshalAs(UnmanagedType.LPWStr)] string url, uint action, ulong flags, [MarshalAs(UnmanagedType.LPWStr)] string password);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr SerializeAdapterQueue_create(uint mode, uint size);
        [DllImport(Lib, ExactSpelling = true)] public static extern void SerializeAdapter_write(IntPtr adapter, byte value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void SerializeAdapter_write_UInt32(IntPtr adapter, uint value, int bigEndian);
        [DllImport(Lib, ExactSpelling = true)] public static extern void SerializeAdapter_write_buffer(IntPtr adapter, byte[] buffer, uint offset, uint count, uint size);
        [DllImport(Lib, ExactSpelling = true)] public static extern byte SerializeAdapter_read(IntPtr adapter, out byte value);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint SerializeAdapter_read_buffer(IntPtr adapter, [Out] byte[] buffer, uint offset, uint count, uint size);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_hasData(IntPtr adapter, uint n);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint SerializeAdapter_length(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_hasError(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr SerializeAdapter_getError(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_isActive(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_supportAction(IntPtr adapter, uint action);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_canSeek(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern ulong SerializeAdapter_seek(IntPtr adapter, long offset, uint origin);
        [DllImport(Lib, ExactSpelling = true)] public static extern void SerializeAdapter_flush(IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern int SerializeAdapter_SetAssetManagerHandle(IntPtr assetManager, IntPtr context);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr Pipe_connect([MarshalAs(UnmanagedType.LPWStr)] string name, int wait, uint kind, uint retry, [MarshalAs(UnmanagedType.LPWStr)] string options);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Pipe_connected(IntPtr pipe);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Pipe_setPortStart(ushort port);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Pipe_setPortRangle(ushort port);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Purl_sendCommand(IntPtr adapter, uint command, uint extra, IntPtr purlCommand);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Purl_sendPayload(IntPtr adapter, byte[] buffer, uint length);
        [DllImport(Lib, ExactSpelling = true)] public static extern void Purl_sendPayload2(IntPtr adapter, IntPtr source);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Purl_receiveCommand(IntPtr adapter, out uint command, out uint length, uint timeout);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Purl_receivePayload(IntPtr adapter, IntPtr purlCommand, uint timeout);
        [DllImport(Lib, ExactSpelling = true)] public static extern int Purl_receivePayload2(IntPtr adapter, [Out] byte[] buffer, uint length, uint timeout);

        // --- Purl command objects ----------------------------------------------------------
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlRequestCommand_create(Guid id, [MarshalAs(UnmanagedType.LPWStr)] string topic, IntPtr parameters);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlDataCommand_create(Guid id, [MarshalAs(UnmanagedType.LPWStr)] string topic, IntPtr result);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlAvailCommand_create(Guid id, [MarshalAs(UnmanagedType.LPWStr)] string topic, double time);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlRequestCommand_getID(IntPtr command, out Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlDataCommand_getID(IntPtr command, out Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlAvailCommand_getID(IntPtr command, out Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlRequestCommand_setID(IntPtr command, Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlDataCommand_setID(IntPtr command, Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlAvailCommand_setID(IntPtr command, Guid id);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlRequestCommand_getTopic(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlDataCommand_getTopic(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlAvailCommand_getTopic(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlRequestCommand_setTopic(IntPtr command, [MarshalAs(UnmanagedType.LPWStr)] string topic);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlDataCommand_setTopic(IntPtr command, [MarshalAs(UnmanagedType.LPWStr)] string topic);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlAvailCommand_setTopic(IntPtr command, [MarshalAs(UnmanagedType.LPWStr)] string topic);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlRequestCommand_getParameters(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlDataCommand_getResult(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern IntPtr PurlAvailCommand_getParameters(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlRequestCommand_setParameters(IntPtr command, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlDataCommand_setResult(IntPtr command, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlAvailCommand_setParameters(IntPtr command, IntPtr value);
        [DllImport(Lib, ExactSpelling = true)] public static extern double PurlAvailCommand_getTime(IntPtr command);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlAvailCommand_setTime(IntPtr command, double time);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlCommandClass_write(IntPtr command, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlCommandClass_read(IntPtr command, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern void PurlCommandClass_pushBack(IntPtr command, IntPtr adapter);
        [DllImport(Lib, ExactSpelling = true)] public static extern uint PurlCommandClass_getDataSize(IntPtr command, IntPtr adapter);
    }
}
