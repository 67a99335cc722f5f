// The base bridge's cost over the bare managed transition, measured from a
// mono host: 10^6 value round trips through P/Invoke (DynamicType_create_num,
// Reference_ref, DynamicType_getNumber, Reference_unref: four calls) against
// 10^6 calls of a trivial C function (kyBridgeBenchPeer_identity), each
// side run in rounds, interleaved, the median round of each reported.
using System;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using KySDK.Bridge;

static class HostBench
{
    [DllImport("kyBridgeBenchPeer", ExactSpelling = true)]
    static extern double kyBridgeBenchPeer_identity(double value);

    const int Count = 1000000;

    static double RoundTrips()
    {
        double sum = 0;
        for (int i = 0; i < Count; ++i) {
            IntPtr value = Native.DynamicType_create_num(i);
            Native.Reference_ref(value);
            sum += Native.DynamicType_getNumber(value);
            Native.Reference_unref(value);
        }
        return sum;
    }

    static double TrivialCalls()
    {
        double sum = 0;
        for (int i = 0; i < Count; ++i)
            sum += kyBridgeBenchPeer_identity(i);
        return sum;
    }

    static double Seconds(Func<double> work, double expected)
    {
        var watch = Stopwatch.StartNew();
        double result = work();
        watch.Stop();
        if (result != expected)
            throw new Exception("wrong sum " + result);
        return watch.Elapsed.TotalSeconds;
    }

    static int Main(string[] args)
    {
        int rounds = args.Length > 0 ? int.Parse(args[0]) : 7;
        double expected = (double)Count * (Count - 1) / 2;
        // One round of each to bind and compile the calls.
        Seconds(RoundTrips, expected);
        Seconds(TrivialCalls, expected);
        var bridge = new double[rounds];
        var peer = new double[rounds];
        for (int r = 0; r < rounds; ++r) {
            bridge[r] = Seconds(RoundTrips, expected);
            peer[r] = Seconds(TrivialCalls, expected);
        }
        double b = bridge.OrderBy(x => x).ElementAt(rounds / 2);
        double p = peer.OrderBy(x => x).ElementAt(rounds / 2);
        Console.WriteLine("10^6 value round trips (4 calls each): {0:F1} ms, {1:F1} ns per round trip", b * 1e3, b * 1e9 / Count);
        Console.WriteLine("10^6 trivial P/Invoke calls:           {0:F1} ms, {1:F1} ns per call", p * 1e3, p * 1e9 / Count);
        Console.WriteLine("ratio round trip / trivial call: {0:F2}; per bridge call / trivial call: {1:F2}", b / p, b / (4 * p));
        return 0;
    }
}
