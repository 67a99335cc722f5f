// The monitor, adapter, pipe and purl exports driven from managed code.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using KySDK.Bridge;

static partial class Host
{
    /// <summary>Every byte the adapter holds now.</summary>
    static byte[] Drain(IntPtr adapter)
    {
        var bytes = new byte[Native.SerializeAdapter_length(adapter)];
        uint got = Native.SerializeAdapter_read_buffer(adapter, bytes, 0, (uint)bytes.Length, (uint)bytes.Length);
        return bytes.Take((int)got).ToArray();
    }

    static string Hex(byte[] bytes)
    {
        return BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
    }

    static string TempFolder()
    {
        string folder = Path.Combine(Path.GetTempPath(), "kyBridgeHost-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        return folder;
    }

    // --- The monitor --------------------------------------------------------------

    static void MonitorSection()
    {
        string folder = TempFolder();
        try {
            string file = Path.Combine(folder, "monitor.log");
            Native.Monitor_install(file);
            Native.Monitor_enter("draw");
            using (var number = new Held(Native.DynamicType_create_num(2.0)))
            using (var text = new Held(Native.DynamicType_create_str("busy"))) {
                Native.Monitor_addValue("num", number, 1.5, 3);
                Native.Monitor_addValue("state", text, 0.25, -1);
                Native.Monitor_install(null);
                Native.Monitor_leave("draw");
                Native.Monitor_addValue("late", number, 1.0, 1);
            }
            string written = Encoding.UTF8.GetString(File.ReadAllBytes(file));
            Equal(written, "ent draw\0logv,num,3,2,1.500,x\0logd,state,-1,busy,0.250,x\0",
                  "the records, nothing after the uninstall");
        } finally {
            Directory.Delete(folder, true);
        }
    }

    // --- Adapters -----------------------------------------------------------------

    static void Adapters()
    {
        using (var queue = new Held(Native.SerializeAdapterQueue_create(1, 64))) {
            Native.SerializeAdapter_write_UInt32(queue, 0x01020304u, 1);
            Native.SerializeAdapter_write_UInt32(queue, 0x01020304u, 0);
            Equal(Hex(Drain(queue)), "0102030404030201", "most significant byte first with the flag only");

            var buffer = new byte[16];
            for (int i = 0; i < 20; ++i)
                Native.SerializeAdapter_write(queue, (byte)(i + 1));
            Equal(Native.SerializeAdapter_read_buffer(queue, buffer, 8, 8, 15), 0u, "offset 8 + count 8 > size 15");
            Equal(Native.SerializeAdapter_length(queue), 20u, "nothing was read");
            Equal(Native.SerializeAdapter_read_buffer(queue, buffer, 8, 8, 16), 8u, "offset 8 + count 8 = size 16");
            Equal(buffer[8], (byte)1, "the first byte at the offset");
            Equal(buffer[0], (byte)0, "the bytes before the offset stay");
            Equal(Native.SerializeAdapter_read_buffer(queue, buffer, 0xFFFFFFF8u, 16, 16), 0u,
                  "an offset and count whose 32-bit sum wraps");
            Native.SerializeAdapter_write_buffer(queue, buffer, 0xFFFFFFF8u, 16, 16);
            Equal(Native.SerializeAdapter_length(queue), 12u, "a wrapping write writes nothing");
            byte one;
            Equal(Native.SerializeAdapter_read(queue, out one), (byte)9, "one byte");
            Equal(one, (byte)9, "and its out value");
            Equal(Native.SerializeAdapter_hasData(queue, 11), 1, "11 more bytes");
            Equal(Native.SerializeAdapter_hasData(queue, 12), 0, "not 12");
        }
        Equal(Native.SerializeAdapter_length(IntPtr.Zero), 0u, "length(null)");
        Equal(Native.SerializeAdapter_hasError(IntPtr.Zero), 1, "hasError(null)");
        Equal(Native.SerializeAdapter_isActive(IntPtr.Zero), 0, "isActive(null)");
        Equal(Native.SerializeAdapter_SetAssetManagerHandle(IntPtr.Zero, new IntPtr(1)), 1, "asset manager");

        string folder = TempFolder();
        try {
            string file = Path.Combine(folder, "data.bin");
            File.WriteAllBytes(file, Encoding.ASCII.GetBytes("0123456789"));
            Equal(Native.SerializeAdapter_getURLAdapter(Path.Combine(folder, "missing.bin"), 2, 1, null), IntPtr.Zero,
                  "a missing file");
            using (var input = new Held(Native.SerializeAdapter_getURLAdapter(file, 2, 0, null))) {
                Equal(Native.SerializeAdapter_length(input), 10u, "file length");
                Equal(Native.SerializeAdapter_canSeek(input), 1, "a file seeks");
                Equal(Native.SerializeAdapter_seek(input, 6, 0), 6ul, "seek from the start");
                Equal(Native.SerializeAdapter_length(input), 4u, "length after the seek");
                Equal(Encoding.ASCII.GetString(Drain(input)), "6789", "the rest");
                Equal(Native.SerializeAdapter_hasError(input), 0, "no error");
                Equal(Native.Text(Native.SerializeAdapter_getError(input)), "", "no error text");
            }
        } finally {
            Directory.Delete(folder, true);
        }
    }

    // --- Pipes --------------------------------------------------------------------

    static Process StartPeer(string mode, string name, string extra)
    {
        var start = new ProcessStartInfo(Environment.GetEnvironmentVariable("KY_BRIDGE_PIPE_PEER"),
                                         mode + " " + name + (extra == null ? "" : " " + extra));
        start.UseShellExecute = false;
        // The peer is not instrumented: it must not inherit the preloaded runtimes.
        start.EnvironmentVariables.Remove("LD_PRELOAD");
        return Process.Start(start);
    }

    /// <summary>Reads exactly count bytes from a pipe.</summary>
    static byte[] ReadAll(IntPtr pipe, int count)
    {
        var bytes = new byte[count];
        uint got = 0;
        while (got < count) {
            uint part = Native.SerializeAdapter_read_buffer(pipe, bytes, got, (uint)count - got, (uint)count);
            if (part == 0)
                break;
            got += part;
        }
        Equal(got, (uint)count, "bytes read from the pipe");
        return bytes;
    }

    static void Pipes()
    {
        string nobody = "kyBridgeHost-nobody-" + Process.GetCurrentProcess().Id;
        var watch = Stopwatch.StartNew();
        Equal(Native.Pipe_connect(nobody, 0, 0, 5, null), IntPtr.Zero, "nobody serves the name");
        Check(watch.Elapsed.TotalSeconds >= 0.4, "null only after the retry time");

        string name = "kyBridgeHost-echo-" + Process.GetCurrentProcess().Id;
        using (Process peer = StartPeer("echo", name, null)) {
            IntPtr handle = Native.Pipe_connect(name, 0, 0, 100, null);
            Check(handle != IntPtr.Zero, "the pipe connects to the second process");
            if (handle != IntPtr.Zero) {
                using (var pipe = new Held(handle)) {
                    Equal(Native.Pipe_connected(pipe), 1, "connected");
                    var bytes = Enumerable.Range(0, 70000).Select(i => (byte)(i * 13)).ToArray();
                    Native.SerializeAdapter_write_UInt32(pipe, (uint)bytes.Length, 1);
                    Native.SerializeAdapter_write_buffer(pipe, bytes, 0, (uint)bytes.Length, (uint)bytes.Length);
                    byte[] head = ReadAll(pipe, 4);
                    Equal(Hex(head), "00011170", "the count comes back");
                    byte[] answer = ReadAll(pipe, bytes.Length);
                    Check(answer.Select((b, i) => b == (byte)(bytes[i] ^ 0x5A)).All(x => x),
                          "every byte comes back changed by the peer");
                }
            }
            Check(peer.WaitForExit(30000), "the peer ends");
            Equal(peer.ExitCode, 0, "the peer saw a whole exchange");
        }
    }

    // --- Purl frames and command objects --------------------------------------------

    static void Purl()
    {
        var id = new Guid("01020304-0506-0708-090a-0b0c0d0e0f10");
        using (var queue = new Held(Native.SerializeAdapterQueue_create(1, 256)))
        using (var result = new Held(Native.DynamicType_create_str("r\u00e9sult")))
        using (var sent = new Held(Native.PurlDataCommand_create(id, "topic", result))) {
            Native.Purl_sendCommand(queue, 1, 5, sent);
            Native.Purl_sendPayload(queue, Encoding.ASCII.GetBytes("12345"), 5);
            uint command, length;
            Equal(Native.Purl_receiveCommand(queue, out command, out length, 10), 1, "a frame");
            Equal(command, 1u, "command 1");
            Equal(length, Native.PurlCommandClass_getDataSize(sent, IntPtr.Zero) + 5, "length size + 5");
            using (var received = new Held(Native.PurlDataCommand_create(Guid.Empty, null, IntPtr.Zero))) {
                Equal(Native.Purl_receivePayload(queue, received, 10), 1, "the command object");
                Guid got;
                Native.PurlDataCommand_getID(received, out got);
                Equal(got, id, "the id");
                Equal(Native.Text(Native.PurlDataCommand_getTopic(received)), "topic", "the topic");
                using (var value = new Held(Native.PurlDataCommand_getResult(received)))
                    Equal(Native.Text(Native.DynamicType_getString(value)), "r\u00e9sult", "the value");
            }
            var payload = new byte[5];
            Equal(Native.Purl_receivePayload2(queue, payload, 5, 10), 1, "the payload");
            Equal(Encoding.ASCII.GetString(payload), "12345", "its bytes");
        }

        // The record's bytes: the GUID's parts most significant byte first.
        using (var notice = new Held(Native.PurlAvailCommand_create(id, "a", 3.25)))
        using (var queue = new Held(Native.SerializeAdapterQueue_create(1, 64)))
        using (var voidValue = new Held(Native.DynamicType_create_void())) {
            Equal(Native.PurlAvailCommand_getTime(notice), 3.25, "the time");
            Native.PurlCommandClass_write(notice, queue);
            byte[] bytes = Drain(queue);
            Equal(Hex(bytes.Take(16).ToArray()), "0102030405060708090a0b0c0d0e0f10", "the GUID bytes");
            Equal(Hex(bytes.Skip(16).Take(10).ToArray()), "6100" + "400a000000000000",
                  "the topic, its zero byte and the big-endian time");
            Equal((uint)bytes.Length, Native.PurlCommandClass_getDataSize(notice, IntPtr.Zero), "the size");
            Equal(Native.PurlCommandClass_getDataSize(notice, IntPtr.Zero),
                  26 + Native.DynamicType_getDataSize(voidValue, IntPtr.Zero), "25 + topic + void value");
        }
    }
}
