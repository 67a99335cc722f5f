// 100 MB from managed code to a second process, written in 64 KiB blocks:
// through the base bridge (SerializeAdapter_write_buffer on a pipe handle
// from Pipe_connect; the reader is kyBridgePipePeer on the base library's
// kyPipe) against a plain System.Net.Sockets TCP pair on 127.0.0.1 (the
// reader is this program started again as "tcpsink"). Each transfer is
// timed from the first block to the reader's one-byte answer, connections
// made beforehand; rounds interleaved, the median of each side reported.
//
//   mono kyBaseBridgePipeBench.exe <kyBridgePipePeer> [rounds]
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Reflection;
using KySDK.Bridge;

static class PipeBench
{
    const int Block = 64 * 1024;
    const int Blocks = 1600;
    const long Total = (long)Block * Blocks;

    static Process Start(string file, string arguments)
    {
        var start = new ProcessStartInfo(file, arguments);
        start.UseShellExecute = false;
        start.RedirectStandardOutput = true;
        return Process.Start(start);
    }

    static double BridgePipe(string peerPath, byte[] block, int round)
    {
        string name = "kyBridgePipeBench-" + Process.GetCurrentProcess().Id + "-" + round;
        using (Process peer = Start(peerPath, "sink " + name + " " + Total)) {
            IntPtr pipe = Native.Pipe_connect(name, 0, 0, 100, null);
            if (pipe == IntPtr.Zero)
                throw new Exception("the pipe did not connect");
            Native.Reference_ref(pipe);
            var watch = Stopwatch.StartNew();
            for (int i = 0; i < Blocks; ++i)
                Native.SerializeAdapter_write_buffer(pipe, block, 0, (uint)Block, (uint)Block);
            var ack = new byte[1];
            uint got = Native.SerializeAdapter_read_buffer(pipe, ack, 0, 1, 1);
            watch.Stop();
            Native.Reference_unref(pipe);
            if (got != 1 || ack[0] != 6)
                throw new Exception("the pipe reader did not answer");
            peer.WaitForExit();
            if (peer.ExitCode != 0)
                throw new Exception("the pipe reader failed: " + peer.ExitCode);
            return watch.Elapsed.TotalSeconds;
        }
    }

    static double TcpPair(byte[] block)
    {
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        int port = ((IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop();
        string self = Assembly.GetExecutingAssembly().Location;
        using (Process peer = Start("mono", "\"" + self + "\" tcpsink " + port + " " + Total)) {
            // The reader says "ready" once it listens.
            peer.StandardOutput.ReadLine();
            double seconds;
            using (var client = new TcpClient()) {
                client.NoDelay = true;
                client.Connect(IPAddress.Loopback, port);
                NetworkStream stream = client.GetStream();
                var watch = Stopwatch.StartNew();
                for (int i = 0; i < Blocks; ++i)
                    stream.Write(block, 0, Block);
                int ack = stream.ReadByte();
                watch.Stop();
                if (ack != 6)
                    throw new Exception("the TCP reader did not answer");
                seconds = watch.Elapsed.TotalSeconds;
            }
            // The reader ends once this side has closed.
            peer.WaitForExit();
            return seconds;
        }
    }

    /// <summary>The reader of the TCP side: takes total bytes, answers 0x06.</summary>
    static int TcpSink(int port, long total)
    {
        var listener = new TcpListener(IPAddress.Loopback, port);
        listener.Start();
        Console.WriteLine("ready");
        Console.Out.Flush();
        using (TcpClient client = listener.AcceptTcpClient()) {
            NetworkStream stream = client.GetStream();
            var buffer = new byte[1 << 20];
            while (total > 0) {
                int got = stream.Read(buffer, 0, (int)Math.Min(buffer.Length, total));
                if (got <= 0)
                    return 1;
                total -= got;
            }
            stream.WriteByte(6);
            // Wait for the writer to close.
            stream.Read(buffer, 0, 1);
        }
        listener.Stop();
        return 0;
    }

    static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "tcpsink")
            return TcpSink(int.Parse(args[1]), long.Parse(args[2]));
        if (args.Length < 1) {
            Console.Error.WriteLine("usage: kyBaseBridgePipeBench.exe <kyBridgePipePeer> [rounds]");
            return 100;
        }
        int rounds = args.Length > 1 ? int.Parse(args[1]) : 5;
        var block = Enumerable.Range(0, Block).Select(i => (byte)i).ToArray();
        // One transfer of each to warm up.
        BridgePipe(args[0], block, -1);
        TcpPair(block);
        var bridge = new double[rounds];
        var tcp = new double[rounds];
        for (int r = 0; r < rounds; ++r) {
            bridge[r] = BridgePipe(args[0], block, r);
            tcp[r] = TcpPair(block);
        }
        double b = bridge.OrderBy(x => x).ElementAt(rounds / 2);
        double t = tcp.OrderBy(x => x).ElementAt(rounds / 2);
        Console.WriteLine("100 MB in 64 KiB blocks through the bridge's pipe: {0:F1} ms ({1:F0} MB/s)", b * 1e3, Total / b / 1e6);
        Console.WriteLine("100 MB in 64 KiB blocks over a System.Net.Sockets TCP pair: {0:F1} ms ({1:F0} MB/s)", t * 1e3, Total / t / 1e6);
        Console.WriteLine("ratio pipe / TCP pair: {0:F2}", b / t);
        return 0;
    }
}
