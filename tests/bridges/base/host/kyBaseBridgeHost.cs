// The base bridge driven from managed code, as a host drives it: every case
// goes through the P/Invoke declarations of kyBaseBridgeNative.cs. One
// section per run (the argument); the exit code is the number of failed
// checks.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using KySDK.Bridge;

static partial class Host
{
    static string TypeOf(IntPtr value) { return Native.Text(Native.DynamicType_getDynamicType(value)); }

    static int Main(string[] args)
    {
        return Run("kyBaseBridgeHost.exe", args, new Dictionary<string, Action> {
            { "exports", Exports }, { "core", Core }, { "text", Text }, { "values", Values },
            { "containers", Containers }, { "math", MathForms }, { "modules", Modules }, { "station", Station },
            { "services", Services }, { "monitor", MonitorSection }, { "adapters", Adapters }, { "pipes", Pipes },
            { "purl", Purl },
        });
    }

    // --- Every export is declared, and each declaration binds ------------------------

    static void Exports()
    {
        CheckDeclarations(typeof(Native), Environment.GetEnvironmentVariable("KY_BRIDGE_EXPORTS"), 229);
    }

    // --- Start-up, references, threads, events, the text ring -----------------------

    static void Core()
    {
        Equal(Native.Initialize_kyBaseBridge(), 2, "interface level");
        Equal(Native.Initialize_kyBaseBridge(), 2, "interface level again");

        IntPtr value = Native.DynamicType_create_num(1.0);
        Equal(Native.Reference_getRef(value), 0u, "a new handle counts 0");
        Native.Reference_ref(value);
        Equal(Native.Reference_getRef(value), 1u, "after ref");
        Equal(Native.Text(Native.Reference_getReferenceTypeName(value)), "kyReference", "holder type name");
        IntPtr type = Native.Reference_getType(value);
        Equal(Native.Text(Native.Reference_getTypeName(type)), "kyReference", "type record name");
        Equal(Native.Reference_getParentType(type), IntPtr.Zero, "kyReference is a root");
        Equal(Native.Reference_isOfType(value, type), 1, "isOfType of its own record");

        IntPtr copy = Native.Reference_clone(value);
        Equal(Native.Reference_getRef(copy), 0u, "a clone counts 0");
        Native.Reference_ref(copy);
        Equal(Native.DynamicType_getNumber(copy), 1.0, "the clone's value");
        Native.Reference_unref(copy);
        Native.Reference_unref(value);

        Equal(Native.Reference_getRef(IntPtr.Zero), 0u, "getRef(null)");
        Equal(Native.Reference_clone(IntPtr.Zero), IntPtr.Zero, "clone(null)");
        Native.Reference_ref(IntPtr.Zero);
        Native.Reference_unref(IntPtr.Zero);
        Native.Reference_unrefNoDelete(IntPtr.Zero);
        Equal(Native.Reference_getType(IntPtr.Zero), IntPtr.Zero, "getType(null)");
        Equal(Native.Reference_getTypeName(IntPtr.Zero), IntPtr.Zero, "getTypeName(null)");
        Equal(Native.Reference_isOfType(IntPtr.Zero, type), 0, "isOfType(null)");

        uint mine = Native.Thread_getThreadID();
        uint other = 0;
        var thread = new Thread(() => { other = Native.Thread_getThreadID(); });
        thread.Start();
        thread.Join();
        Check(mine != 0 && other != 0 && mine != other, "threads have their own identifiers");

        using (var ev = new Held(Native.Event_create()))
            Equal(Native.Reference_getRef(ev), 1u, "an event after one ref");

        // A text result survives nine further text results on its thread.
        using (var first = new Held(Native.DynamicType_create_str("first")))
        using (var second = new Held(Native.DynamicType_create_str("second"))) {
            IntPtr kept = Native.DynamicType_getString(first);
            for (int i = 0; i < 9; ++i)
                Native.DynamicType_getString(second);
            Equal(Marshal.PtrToStringUni(kept), "first", "text after nine further results");
        }
    }

    // --- Texts beyond 16 bits -----------------------------------------------------

    static void Text()
    {
        string[] texts = {
            "plain", "h\u00e9 \u20ac", "face \U0001F600 and \U0010FFFF", "lone \uD83D high", "lone \uDE00 low", "",
        };
        foreach (string text in texts) {
            using (var value = new Held(Native.DynamicType_create_str(text)))
                Equal(Native.Text(Native.DynamicType_getString(value)), text, "round trip of \"" + text + "\"");
        }
        using (var empty = new Held(Native.DynamicType_create_str(null)))
            Equal(Native.Text(Native.DynamicType_getString(empty)), "", "null is the empty text");
        // A surrogate pair becomes one four-byte character: the XML form holds it once.
        using (var face = new Held(Native.DynamicType_create_str("\U0001F600"))) {
            Equal(Native.Text(Native.DynamicType_asString(face, 0, 0, null)), "<kyDyn type=\"str\">\U0001F600</kyDyn>",
                  "XML form of a character beyond 16 bits");
            Equal(Native.Text(Native.DynamicType_asJSON(face)), "\"\U0001F600\"", "JSON form");
        }
    }

    // --- The value table --------------------------------------------------------------

    static void Values()
    {
        using (var text = new Held(Native.DynamicType_create_str("2.5")))
            Equal(Native.DynamicType_getNumber(text), 2.5, "2.5 from \"str\"");
        using (var big = new Held(Native.DynamicTypeInt64_create(7))) {
            Equal(Native.DynamicType_getNumber(big), 7.0, "7.0 from \"llnum\"");
            Equal(Native.DynamicTypeInt64_getInt64(big), 7L, "the integer");
        }
        using (var negative = new Held(Native.DynamicTypeInt64_create(-12)))
            Equal(Native.Text(Native.DynamicType_getString(negative)), "-12", "\"-12\" from \"llnum\"");
        using (var vec2 = new Held(Native.DynamicType_create_vec2(1, 2)))
            Equal(Native.DynamicType_getNumber(vec2), 0.0, "getNumber of \"vec2\"");
        using (var num = new Held(Native.DynamicType_create_num(1.0))) {
            Vec3 v = Native.DynamicType_getVec3(num);
            Check(v.x == 0 && v.y == 0 && v.z == 0, "zero vector from \"num\"");
            Equal(Native.DynamicTypeInt64_getInt64(num), 0L, "getInt64 of \"num\" is neutral");
            Equal(Native.DynamicTypeTimeTagged_getData(num), IntPtr.Zero, "getData of \"num\" is neutral");
        }
        using (var text = new Held(Native.DynamicType_create_str("text"))) {
            Equal(Native.DynamicType_getGuid(text), Guid.Empty, "null GUID from \"str\"");
            Equal(Native.DynamicTypeError_getError(text), IntPtr.Zero, "getError of \"str\" is neutral");
            Equal(Native.DynamicType_is(text, "str"), 1, "is \"str\"");
            Equal(Native.DynamicType_is(text, "num"), 0, "is not \"num\"");
        }
        Equal(Native.Text(Native.DynamicType_getDynamicType(IntPtr.Zero)), "Invalid", "type of null");
        Equal(Native.DynamicType_is(IntPtr.Zero, "num"), 0, "is(null)");

        var guid = new Guid("0123abcd-89ab-cdef-0123-456789abcdef");
        using (var g = new Held(Native.DynamicType_create_guid(guid)))
            Equal(Native.DynamicType_getGuid(g), guid, "GUID by value both ways");
        using (var v4 = new Held(Native.DynamicType_create_vec4(1.5f, -2, 3, 4))) {
            Vec4 v = Native.DynamicType_getVec4(v4);
            Check(v.x == 1.5f && v.y == -2 && v.z == 3 && v.w == 4, "vec4 by value");
        }
        using (var v3 = new Held(Native.DynamicType_create_vec3(1, 2, 3))) {
            Vec3 v = Native.DynamicType_getVec3(v3);
            Check(v.x == 1 && v.y == 2 && v.z == 3, "vec3 by value");
        }
        using (var v2 = new Held(Native.DynamicType_create_vec2(5, 6))) {
            Vec2 v = Native.DynamicType_getVec2(v2);
            Check(v.x == 5 && v.y == 6, "vec2 by value");
        }

        using (var ok = new Held(Native.DynamicTypeError_create("OK")))
            Equal(Native.DynamicTypeError_isError(ok), 0, "an \"OK\" error is no error");
        using (var bad = new Held(Native.DynamicTypeError_create("broken"))) {
            Equal(Native.DynamicTypeError_isError(bad), 1, "another text is an error");
            Equal(Native.Text(Native.DynamicTypeError_getError(bad)), "broken", "the error text");
        }

        using (var inner = new Held(Native.DynamicType_create_str("abc")))
        using (var tagged = new Held(Native.DynamicTypeTimeTagged_create_timetag(12.5, inner))) {
            Equal(Native.DynamicTypeTimeTagged_getTimeTag(tagged), 12.5, "the time tag");
            using (var data = new Held(Native.DynamicTypeTimeTagged_getData(tagged))) {
                Check(data.Handle != inner.Handle, "the tagged value is a new handle");
                Equal(TypeOf(data), "str", "the tagged value's type");
                Equal(Native.Text(Native.DynamicType_getString(data)), "abc", "the tagged value");
            }
        }

        using (var broken = new Held(Native.DynamicType_fromXML("<kyDyn type=\"num\">1", 0)))
            Equal(TypeOf(broken), "error", "\"error\" from malformed XML");
        Equal(Native.DynamicType_fromXML("<other/>", 0), IntPtr.Zero, "XML without a value");
        using (var parsed = new Held(Native.DynamicType_fromString("4.25", "num", 0)))
            Equal(Native.DynamicType_getNumber(parsed), 4.25, "fromString");
        using (var json = new Held(Native.DynamicType_fromJSON("[1, \"x\"]")))
            Equal(TypeOf(json), "array", "fromJSON");

        using (var original = new Held(Native.DynamicType_create_str("a text longer than twelve bytes"))) {
            IntPtr clone = Native.Reference_clone(original);
            Equal(Native.Reference_getRef(clone), 0u, "a clone at count 0");
            Native.Reference_ref(clone);
            Equal(Native.Text(Native.DynamicType_asString(clone, 0, 0, null)),
                  Native.Text(Native.DynamicType_asString(original, 0, 0, null)), "an equal clone");
            Native.Reference_unref(clone);
        }

        using (var target = new Held(Native.DynamicType_create_num(3)))
        using (var reference = new Held(Native.DynamicType_create_reference(target))) {
            Equal(Native.Reference_getRef(target), 2u, "a \"ref\" value holds its object");
            Equal(Native.DynamicType_getReference(reference), target.Handle, "the object of a \"ref\" value");
        }
    }

    // --- Arrays and containers ----------------------------------------------------------

    static IntPtr Num(double n) { return Native.DynamicType_create_num(n); }

    static void Add(IntPtr array, double n)
    {
        using (var value = new Held(Num(n)))
            Native.DynamicTypeArray_add(array, value);
    }

    /// <summary>The element at index as its number, or NaN for a void element.</summary>
    static double At(IntPtr array, uint index)
    {
        using (var value = new Held(Native.DynamicTypeArray_get(array, index)))
            return TypeOf(value) == "void" ? double.NaN : Native.DynamicType_getNumber(value);
    }

    static void Containers()
    {
        using (var array = new Held(Native.DynamicTypeArray_create_array()))
        using (var any = new Held(Native.DynamicType_create_void())) {
            Equal(Native.DynamicTypeArray_getSize(array), 0u, "a new array is empty");
            Equal(Native.DynamicTypeArray_index_of(array, any), 0xFFFFFFFFu, "index_of in a new array");
        }
        // Capacity 100 at the first add, 200 at the 101st: after a clear, a get
        // within the capacity finds the old storage, a get beyond it regrows it.
        using (var hundred = new Held(Native.DynamicTypeArray_create_array())) {
            for (int i = 0; i < 100; ++i)
                Add(hundred, i);
            Native.DynamicTypeArray_clear(hundred);
            Check(double.IsNaN(At(hundred, 100)) && double.IsNaN(At(hundred, 0)),
                  "100 adds leave capacity 100: index 100 regrows the storage");
        }
        using (var more = new Held(Native.DynamicTypeArray_create_array())) {
            for (int i = 0; i < 101; ++i)
                Add(more, i);
            Native.DynamicTypeArray_clear(more);
            Check(At(more, 100) == 100 && At(more, 0) == 0, "the 101st add gives capacity 200");
        }
        using (var set = new Held(Native.DynamicTypeArray_create_array())) {
            using (var seven = new Held(Num(7)))
                Native.DynamicTypeArray_set(set, 5, seven);
            Equal(Native.DynamicTypeArray_getSize(set), 6u, "set at 5 gives count 6");
            Check(Enumerable.Range(0, 5).All(i => double.IsNaN(At(set, (uint)i))), "get 0 to 4 are void");
        }
        using (var three = new Held(Native.DynamicTypeArray_create_array())) {
            Add(three, 1);
            Add(three, 2);
            Add(three, 3);
            Check(double.IsNaN(At(three, 10)), "get at 10 after three adds is void");
            Equal(Native.DynamicTypeArray_getSize(three), 11u, "and the count 11");
        }
        using (var ab = new Held(Native.DynamicTypeArray_create_array())) {
            Add(ab, 1);
            Add(ab, 2);
            using (var zero = new Held(Num(0)))
                Native.DynamicTypeArray_insert_at(ab, 0, zero);
            Check(At(ab, 0) == 0 && At(ab, 1) == 1 && At(ab, 2) == 2, "insert at 0");
            Native.DynamicTypeArray_remove_at(ab, 1);
            Check(Native.DynamicTypeArray_getSize(ab) == 2 && At(ab, 0) == 0 && At(ab, 1) == 2, "remove at 1");
            Native.DynamicTypeArray_remove_at(ab, 5);
            Equal(Native.DynamicTypeArray_getSize(ab), 2u, "remove at 5 changes nothing");
            Native.DynamicTypeArray_clear(ab);
            Equal(Native.DynamicTypeArray_getSize(ab), 0u, "clear");
            using (var two = new Held(Num(2)))
                Equal(Native.DynamicTypeArray_index_of(ab, two), 0xFFFFFFFFu, "index_of after clear");
        }

        for (int seed = 1; seed <= 20; ++seed)
            RandomOperations(seed, 400);

        PackAndUnpack();
        IteratorKeepsItsContainer();
    }

    /// <summary>
    /// The array as the growth rule makes it: storage of Capacity slots (void
    /// where never written) and a count. Growing allocates void storage and
    /// keeps the elements below the count; nothing ever shrinks it.
    /// </summary>
    sealed class ArrayModel
    {
        public double[] Storage = new double[0];
        public int Count;
        const int Chunk = 100;

        void Grow(int capacity)
        {
            var grown = Enumerable.Repeat(double.NaN, capacity).ToArray();
            Array.Copy(Storage, grown, Math.Min(Count, capacity));
            Storage = grown;
        }
        /// <summary>Makes index usable, as set, get and add do.</summary>
        public void Reach(int index)
        {
            if (index >= Count) {
                if (index >= Storage.Length)
                    Grow(index + Chunk - index % Chunk);
                Count = index + 1;
            }
        }
        public void Set(int index, double value) { Reach(index); Storage[index] = value; }
        public double Get(int index) { Reach(index); return Storage[index]; }
        public void Insert(int index, double value)
        {
            if (index >= Count) {
                Set(index, value);
                return;
            }
            int n = Count + 1;
            if (n > Storage.Length)
                Grow((n + Chunk - 1) / Chunk * Chunk);
            Count = n;
            for (int i = Count - 1; i > index; --i)
                Storage[i] = Storage[i - 1];
            Storage[index] = value;
        }
        public void Remove(int index)
        {
            if (index >= Count)
                return;
            for (int i = index; i + 1 < Count; ++i)
                Storage[i] = Storage[i + 1];
            --Count;
        }
        public uint IndexOf(double value)
        {
            for (int i = 0; i < Count; ++i)
                if (Storage[i].Equals(value))
                    return (uint)i;
            return 0xFFFFFFFFu;
        }
    }

    static void RandomOperations(int seed, int steps)
    {
        var random = new Random(seed);
        var model = new ArrayModel();
        using (var array = new Held(Native.DynamicTypeArray_create_array())) {
            for (int step = 0; step < steps; ++step) {
                int index = random.Next(0, 260);
                double value = random.Next(0, 50);
                string what = "seed " + seed + " step " + step;
                switch (random.Next(0, 9)) {
                case 0:
                case 1:
                    Add(array, value);
                    model.Set(model.Count, value);
                    break;
                case 2:
                    using (var v = new Held(Num(value)))
                        Native.DynamicTypeArray_set(array, (uint)index, v);
                    model.Set(index, value);
                    break;
                case 3:
                    double got = At(array, (uint)index);
                    double expected = model.Get(index);
                    Check(got.Equals(expected), what + ": get " + index + " gave " + got + ", expected " + expected);
                    break;
                case 4:
                    using (var v = new Held(Num(value)))
                        Native.DynamicTypeArray_insert_at(array, (uint)index, v);
                    model.Insert(index, value);
                    break;
                case 5:
                case 6:
                    int removed = random.Next(0, model.Count + 2);
                    Native.DynamicTypeArray_remove_at(array, (uint)removed);
                    model.Remove(removed);
                    break;
                case 7:
                    using (var v = new Held(Num(value)))
                        Equal(Native.DynamicTypeArray_index_of(array, v), model.IndexOf(value), what + ": index_of");
                    break;
                default:
                    if (random.Next(0, 6) == 0) {
                        Native.DynamicTypeArray_clear(array);
                        model.Count = 0;
                    }
                    break;
                }
                Equal(Native.DynamicTypeArray_getSize(array), (uint)model.Count, what + ": count");
            }
            Equal(Native.DynamicTypeArray_getSize(array), (uint)model.Count, "seed " + seed + ": final count");
            for (int i = 0; i < model.Count; ++i)
                Check(At(array, (uint)i).Equals(model.Storage[i]), "seed " + seed + ": element " + i);
        }
    }

    static void PackAndUnpack()
    {
        using (var array = new Held(Native.DynamicTypeArray_create_array())) {
            Add(array, 1);
            using (var text = new Held(Native.DynamicType_create_str("x")))
                Native.DynamicTypeArray_add(array, text);
            Add(array, 3);
            using (var packed = new Held(Native.DynamicTypeArray_pack_array(array)))
            using (var back = new Held(Native.DynamicTypeArray_unpack_array(packed))) {
                Equal(Native.DynamicTypeArray_getSize(back), 3u, "unpacked array size");
                Check(At(back, 0) == 1 && At(back, 2) == 3, "unpacked numbers");
                using (var x = new Held(Native.DynamicTypeArray_get(back, 1)))
                    Equal(Native.Text(Native.DynamicType_getString(x)), "x", "unpacked text");
                using (var container = new Held(Native.DynamicTypeContainer_create_cont())) {
                    Native.DynamicTypeContainer_setAttribute(container, "list", packed);
                    using (var n = new Held(Num(2.5)))
                        Native.DynamicTypeContainer_setAttribute(container, "n\u00e4me \U0001F600", n);
                    using (var packedContainer = new Held(Native.DynamicTypeContainer_pack_cont(container)))
                    using (var unpacked = new Held(Native.DynamicTypeContainer_unpack_cont(packedContainer))) {
                        Equal(TypeOf(packedContainer), "cont", "packed container type");
                        using (var n = new Held(Native.DynamicTypeContainer_getAttribute(unpacked, "n\u00e4me \U0001F600")))
                            Equal(Native.DynamicType_getNumber(n), 2.5, "attribute after pack and unpack");
                        using (var list = new Held(Native.DynamicTypeContainer_getAttribute(unpacked, "list")))
                        using (var listBack = new Held(Native.DynamicTypeArray_unpack_array(list)))
                            Equal(Native.DynamicTypeArray_getSize(listBack), 3u, "the packed array inside");
                    }
                    Equal(Native.DynamicTypeContainer_getAttribute(container, "missing"), IntPtr.Zero,
                          "a missing attribute is null");
                }
            }
            using (var text = new Held(Native.DynamicType_create_str("cont"))) {
                Equal(Native.DynamicTypeArray_unpack_array(text), IntPtr.Zero, "unpack_array of \"str\"");
                Equal(Native.DynamicTypeContainer_unpack_cont(text), IntPtr.Zero, "unpack_cont of \"str\"");
            }
        }
    }

    static void IteratorKeepsItsContainer()
    {
        IntPtr container = Native.DynamicTypeContainer_create_cont();
        Native.Reference_ref(container);
        using (var one = new Held(Num(1)))
            Native.DynamicTypeContainer_setAttribute(container, "one", one);
        IntPtr iterator = Native.DynamicTypeContainerIterator_create(container);
        Native.Reference_ref(iterator);
        // The host's last reference to the container goes first.
        Native.Reference_unref(container);
        Equal(Native.Reference_getRef(container), 1u, "the iterator holds the container");
        Equal(Native.DynamicTypeContainerIterator_iterate(iterator), 1, "a first attribute");
        Equal(Native.Text(Native.DynamicTypeContainerIterator_current_name(iterator)), "one", "its name");
        Equal(Native.DynamicType_getNumber(Native.DynamicTypeContainerIterator_current(iterator)), 1.0, "its value");
        Equal(Native.DynamicTypeContainerIterator_iterate(iterator), 0, "no second attribute");
        Equal(Native.DynamicTypeContainerIterator_current(iterator), IntPtr.Zero, "no current after the end");
        Native.DynamicTypeContainerIterator_reset(iterator);
        Equal(Native.DynamicTypeContainerIterator_iterate(iterator), 1, "after reset");
        Native.Reference_unref(iterator);

        using (var empty = new Held(Native.DynamicTypeContainer_create_cont()))
        using (var walk = new Held(Native.DynamicTypeContainerIterator_create(empty))) {
            Equal(Native.DynamicTypeContainerIterator_iterate(walk), 0, "an empty container");
            Equal(Native.DynamicTypeContainerIterator_current(walk), IntPtr.Zero, "no current");
        }
    }

    // --- Vectors and matrices -------------------------------------------------------------

    static void MathForms()
    {
        Equal(Native.Text(Native.Vec3_asString(new float[] { 1.5f, -2, 0 })), "(1.5 -2 0)", "Vec3");
        Equal(Native.Text(Native.Vec2D_asString(new double[] { 0.25, 1e6 })), "(0.25 1000000)", "Vec2D");
        Equal(Native.Text(Native.Quaternion_asString(new float[] { 1, 0, 0, 0.5f })), "{1 0 0 0.5}", "Quaternion");
        float[] m = Enumerable.Range(0, 9).Select(i => (float)i).ToArray();
        Equal(Native.Text(Native.Matrix3_asString(m)), "[[0 3 6][1 4 7][2 5 8]]", "Matrix3");

        float[] identity = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
        var inverse = new float[9];
        Equal(Native.Matrix3_inverse(identity, inverse), 1, "the identity inverts");
        Check(inverse.SequenceEqual(identity), "into the identity");
        float[] singular = { 1, 2, 3, 0, 0, 0, 4, 5, 6 };
        var untouched = Enumerable.Repeat(42f, 9).ToArray();
        Equal(Native.Matrix3_inverse(singular, untouched), 0, "a zero row does not invert");
        Check(untouched.All(v => v == 42f), "and leaves out untouched");

        float[] scale = { 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1 };
        var inverse4 = new float[16];
        Equal(Native.Matrix4_inverse(scale, inverse4), 1, "a scale inverts");
        Check(inverse4[0] == 0.5f && inverse4[5] == 0.25f && inverse4[10] == 0.125f && inverse4[15] == 1, "to its reciprocal");

        var rotation = new float[9];
        Native.Matrix3_euler_yxz(rotation, 0, 0, 0);
        Check(rotation.SequenceEqual(identity), "zero angles give the identity");
        Native.Matrix3_euler_zxy(rotation, 0, (float)(Math.PI / 2), 0);
        var q = new float[4];
        Native.Matrix3_quaternion(rotation, q);
        float half = (float)Math.Sqrt(0.5);
        Check(Math.Abs(q[0] - half) < 1e-6 && Math.Abs(Math.Abs(q[1]) - half) < 1e-6 && Math.Abs(q[2]) < 1e-6 &&
                  Math.Abs(q[3]) < 1e-6,
              "a quarter turn about x: " + string.Join(" ", q));
        Native.Matrix3_quaternion(identity, q);
        Check(q.SequenceEqual(new float[] { 1, 0, 0, 0 }), "the identity gives (1, 0, 0, 0)");
    }
}
