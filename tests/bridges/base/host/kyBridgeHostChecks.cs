// What the C# hosts of both bridges share: the checks and their counts, the
// handles a host keeps, the run of one section per process (the argument;
// the exit code is the number of failed checks) and the comparison of a
// library's P/Invoke declarations with its list of exports.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using KySDK.Bridge;

static partial class Host
{
    static int failures;
    static int checks;

    static void Check(bool ok, string what)
    {
        ++checks;
        if (!ok) {
            ++failures;
            Console.Error.WriteLine("FAILED: " + what);
        }
    }

    static void Equal<T>(T actual, T expected, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(actual, expected),
              what + ": expected <" + expected + "> got <" + actual + ">");
    }

    /// <summary>A handle the host keeps: referenced when made, released by Dispose.</summary>
    sealed class Held : IDisposable
    {
        public readonly IntPtr Handle;
        public Held(IntPtr handle)
        {
            Handle = handle;
            Native.Reference_ref(handle);
        }
        public void Dispose() { Native.Reference_unref(Handle); }
        public static implicit operator IntPtr(Held held) { return held.Handle; }
    }

    static int Run(string program, string[] args, Dictionary<string, Action> sections)
    {
        if (args.Length != 1 || !sections.ContainsKey(args[0])) {
            Console.Error.WriteLine("usage: " + program + " " + string.Join("|", sections.Keys));
            return 100;
        }
        try {
            sections[args[0]]();
        } catch (Exception e) {
            Console.Error.WriteLine("FAILED with " + e);
            ++failures;
        }
        Console.WriteLine(args[0] + ": " + checks + " checks, " + failures + " failed");
        return failures;
    }

    /// <summary>Every DllImport of native is in the list file (one name a line,
    /// "#" lines are comments) and binds, and there are count of them.</summary>
    static void CheckDeclarations(Type native, string list, int count)
    {
        var expected = new SortedSet<string>(File.ReadAllLines(list).Where(l => l.Length > 0 && l[0] != '#'));
        var declared = new SortedSet<string>();
        foreach (MethodInfo method in native.GetMethods(BindingFlags.Public | BindingFlags.Static)) {
            if (method.GetCustomAttributes(typeof(DllImportAttribute), false).Length == 0)
                continue;
            declared.Add(method.Name);
            try {
                Marshal.Prelink(method);
            } catch (EntryPointNotFoundException) {
                Check(false, "the library has no entry point " + method.Name);
            }
        }
        Check(expected.SetEquals(declared), "the declarations are the list: missing " +
              string.Join(",", expected.Except(declared)) + "; extra " + string.Join(",", declared.Except(expected)));
        Equal(declared.Count, count, "declared exports");
    }
}
