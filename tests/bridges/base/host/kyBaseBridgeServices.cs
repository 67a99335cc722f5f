// The service exports driven from managed code: modules and their events
// (also from a thread the module starts, which mono attaches), the debug
// command station against a console peer on 127.0.0.1, messages, keys,
// images read with Marshal.Copy, time and timers.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using KySDK.Bridge;

static partial class Host
{
    const string TestModule = "kyBridgeTestModule";

    /// <summary>One call of the event callback as the host saw it.</summary>
    sealed class SeenEvent
    {
        public IntPtr Receiver, Sender;
        public ulong Id;
        public uint Thread;
        public IntPtr[] Values;
        public string[] Types;
    }

    static readonly List<SeenEvent> seenEvents = new List<SeenEvent>();
    // Delegates handed to the bridge stay referenced while they are registered.
    static Native.EventCallback eventCallback;
    static Native.DebugCommandCallback debugCallback;
    static Native.MessageCallback messageCallback;

    static void OnEvent(IntPtr receiver, IntPtr sender, ulong id, IntPtr a0, IntPtr a1, IntPtr a2, IntPtr a3,
                        IntPtr a4, IntPtr a5, IntPtr a6, IntPtr a7, IntPtr a8, IntPtr a9)
    {
        var seen = new SeenEvent {
            Receiver = receiver, Sender = sender, Id = id, Thread = Native.Thread_getThreadID(),
            Values = new[] { a0, a1, a2, a3, a4, a5, a6, a7, a8, a9 }, Types = new string[10],
        };
        for (int i = 0; i < 10; ++i) {
            // The host owns the handles: it keeps them until it is done.
            Native.Reference_ref(seen.Values[i]);
            seen.Types[i] = TypeOf(seen.Values[i]);
        }
        lock (seenEvents)
            seenEvents.Add(seen);
    }

    static void ReleaseSeenEvents()
    {
        lock (seenEvents) {
            foreach (SeenEvent seen in seenEvents)
                foreach (IntPtr value in seen.Values)
                    Native.Reference_unref(value);
            seenEvents.Clear();
        }
    }

    static IntPtr[] Nulls(int count) { return new IntPtr[count]; }

    static IntPtr Invoke(IntPtr module, string method, params IntPtr[] args)
    {
        var a = new IntPtr[10];
        Array.Copy(args, a, args.Length);
        return Native.Module_invokeMethod(module, method, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    }

    // --- Modules and events -------------------------------------------------------

    static void Modules()
    {
        IntPtr module = Native.Module_getModule(TestModule);
        Check(module != IntPtr.Zero, "the test module loads by name");
        if (module == IntPtr.Zero)
            return;
        Equal(Native.Module_getModule("kyBridgeNoSuchModule"), IntPtr.Zero, "an unknown module is null");
        using (var voids = new Held(Invoke(module, "voids")))
            Equal(Native.DynamicType_getNumber(voids), 10.0, "ten null arguments arrive as ten void values");

        eventCallback = OnEvent;
        Native.DynamicEventReceiver_SetCallback_OnEvent(eventCallback);
        using (var receiver = new Held(Native.DynamicEventReceiver_create()))
        using (var a = new Held(Native.DynamicType_create_num(1.5)))
        using (var b = new Held(Native.DynamicType_create_str("b\u00e4 \U0001F600")))
        using (var c = new Held(Native.DynamicTypeInt64_create(-3))) {
            IntPtr listener = Native.DynamicEventReceiver_getNativeInterface(receiver);
            Check(listener != IntPtr.Zero, "the receiver's notify interface");
            Native.Module_addSubscriber(module, listener);
            Native.Module_sendEvent(module, 7, a, b, c, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero,
                                    IntPtr.Zero, IntPtr.Zero, IntPtr.Zero);
            Equal(seenEvents.Count, 1, "one event");
            if (seenEvents.Count == 1) {
                SeenEvent seen = seenEvents[0];
                Equal(seen.Receiver, receiver.Handle, "the receiver handle");
                Equal(seen.Sender, module, "the module's reference");
                Equal(seen.Id, 7ul, "the id");
                Equal(seen.Thread, Native.Thread_getThreadID(), "on the sending thread");
                Equal(Native.DynamicType_getNumber(seen.Values[0]), 1.5, "first value");
                Equal(Native.Text(Native.DynamicType_getString(seen.Values[1])), "b\u00e4 \U0001F600", "second value");
                Equal(Native.DynamicTypeInt64_getInt64(seen.Values[2]), -3L, "third value");
                Check(seen.Values[0] != a.Handle && seen.Values[1] != b.Handle && seen.Values[2] != c.Handle,
                      "the values are copies");
                for (int i = 3; i < 10; ++i)
                    Equal(seen.Types[i], "void", "value " + i);
            }
            ReleaseSeenEvents();

            // From a thread of the module's own, unknown to mono.
            using (var id = new Held(Native.DynamicType_create_num(9)))
            using (var text = new Held(Native.DynamicType_create_str("from a native thread")))
            using (var thread = new Held(Invoke(module, "sendFromThread", id, text))) {
                Equal(seenEvents.Count, 1, "one event from the module's thread");
                if (seenEvents.Count == 1) {
                    Equal(seenEvents[0].Id, 9ul, "its id");
                    Equal(seenEvents[0].Thread, (uint)Native.DynamicType_getNumber(thread), "on the module's thread");
                    Check(seenEvents[0].Thread != Native.Thread_getThreadID(), "not on the host's thread");
                    Equal(Native.Text(Native.DynamicType_getString(seenEvents[0].Values[0])), "from a native thread",
                          "its value");
                }
            }
            ReleaseSeenEvents();
            Native.Module_removeSubscriber(module, listener);
            Native.Module_sendEvent(module, 8, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero,
                                    IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero, IntPtr.Zero);
            Equal(seenEvents.Count, 0, "nothing after removal");
        }
        Native.DynamicEventReceiver_SetCallback_OnEvent(null);

        // An image made by the module, its pixels read in place.
        using (var width = new Held(Native.DynamicType_create_num(5)))
        using (var height = new Held(Native.DynamicType_create_num(3))) {
            IntPtr imageHandle;
            using (var value = new Held(Invoke(module, "image", width, height))) {
                imageHandle = Native.DynamicType_getReference(value);
                Native.Reference_ref(imageHandle);
            }
            using (var image = new Held(imageHandle)) {
                Native.Reference_unref(imageHandle); // Held took its own use
                Equal(Native.Image_getWidth(image), 5u, "width");
                Equal(Native.Image_getHeight(image), 3u, "height");
                Equal(Native.Image_getDepth(image), 1u, "depth");
                Equal(Native.Text(Native.Image_getName(image)), "pixels", "name");
                uint count;
                IntPtr bytes;
                Equal(Native.Image_getImageArray(image, out count, out bytes), 1, "an image with pixels");
                Equal(count, 15u, "its byte count");
                var copy = new byte[count];
                Marshal.Copy(bytes, copy, 0, (int)count);
                bool same = true;
                for (int i = 0; i < copy.Length; ++i)
                    same &= copy[i] == (byte)((i * 7 + 3) & 0xFF);
                Check(same, "the bytes read through the pointer are the image's pixels");
            }
        }
    }

    // --- The debug command station against a console peer ----------------------------

    static readonly List<string> commands = new List<string>();
    static readonly List<uint> commandThreads = new List<uint>();
    static int commandAnswer = 1;

    static int OnCommand(IntPtr station, IntPtr command)
    {
        commands.Add(Native.Text(command));
        commandThreads.Add(Native.Thread_getThreadID());
        return commandAnswer;
    }

    static void Station()
    {
        debugCallback = OnCommand;
        Native.DebugCommandStation_SetCallback(debugCallback);
        string alias = Environment.GetEnvironmentVariable("KY_ALIAS");
        var start = new ProcessStartInfo("python3", "\"" + Environment.GetEnvironmentVariable("KY_BRIDGE_STATION_PEER") + "\"") {
            UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
        };
        using (Process peer = Process.Start(start)) {
            string port = peer.StandardOutput.ReadLine();
            using (var station = new Held(Native.DebugCommandStation_create("tcp:127.0.0.1:" + port + "?blocking=no", 1))) {
                Equal(Native.DebugCommandStation_exec(station), 1, "nothing queued yet");
                peer.StandardInput.WriteLine("exec " + alias + " \"hello world 100%\"");
                peer.StandardInput.Flush();
                Equal(peer.StandardOutput.ReadLine(), "queued", "the peer typed the first line");
                Equal(Native.DebugCommandStation_exec(station), 1, "exec of a line the callback keeps running");
                Equal(commands.Count, 1, "one command");
                if (commands.Count == 1) {
                    Equal(commands[0], "hello world 100%", "the text without its quotes");
                    Equal(commandThreads[0], Native.Thread_getThreadID(), "on the thread calling exec");
                }
                commandAnswer = 0;
                peer.StandardInput.WriteLine("exec " + alias + " \"stop\"");
                peer.StandardInput.Flush();
                Equal(peer.StandardOutput.ReadLine(), "queued", "the peer typed the second line");
                Equal(Native.DebugCommandStation_exec(station), 0, "a callback answer of 0 stops the station");
                Equal(commands.Count, 2, "two commands");
                Equal(Native.DebugCommandStation_exec(station), 0, "a stopped station answers 0");
                peer.StandardInput.Close();
                peer.WaitForExit(30000);
            }
        }
        using (var unopened = new Held(Native.DebugCommandStation_create("tcp:127.0.0.1:1?blocking=no", 0)))
            Equal(Native.DebugCommandStation_exec(unopened), 1, "a station whose URL did not open answers 1");
        Native.DebugCommandStation_SetCallback(null);
    }

    // --- Messages, keys, images, time and timers -------------------------------------------

    sealed class SeenMessage
    {
        public string Sender, Text;
        public int Level;
    }

    static readonly List<SeenMessage> messages = new List<SeenMessage>();

    static string Utf8(IntPtr text)
    {
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0)
            ++length;
        var bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }

    static void OnMessage(IntPtr sender, int level, IntPtr text)
    {
        lock (messages)
            messages.Add(new SeenMessage { Sender = Utf8(sender), Level = level, Text = Utf8(text) });
    }

    static void Services()
    {
        const int Notice = 0x3000, Warning = 0x4000;
        messageCallback = OnMessage;
        Native.Message_SetCallback(messageCallback);
        Native.Message_setMessageLevel(Warning);
        Native.Message_message("h\u00f6st", Warning, "100% gr\u00fc\u00dfe %s \U0001F600");
        Native.Message_message("h\u00f6st", Notice, "below the threshold");
        Native.Message_SetCallback(null);
        Native.Message_message("h\u00f6st", Warning, "after removal");
        Equal(messages.Count, 1, "one message reached the host");
        if (messages.Count == 1) {
            Equal(messages[0].Sender, "h\u00f6st", "the sender in UTF-8");
            Equal(messages[0].Level, Warning, "the level");
            Equal(messages[0].Text, "100% gr\u00fc\u00dfe %s \U0001F600", "the text in UTF-8, its % signs kept");
        }

        // Keys of a key file written here.
        string folder = Path.Combine(Path.GetTempPath(), "kyBridgeHost-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try {
            string file = Path.Combine(folder, "keys.xml");
            File.WriteAllText(file, "<?xml version='1.0'?>\n<config><machine><TolvaneSDK>" +
                              "<KYHOST_KEY>v\u00e4lue</KYHOST_KEY><KYHOST_DIR>" + folder + "</KYHOST_DIR>" +
                              "</TolvaneSDK></machine></config>\n", new UTF8Encoding(false));
            Equal(Native.KeyDatabase_setLocalRegistry(Path.Combine(folder, "missing.xml")), 0, "a missing key file");
            Equal(Native.KeyDatabase_setLocalRegistry(file), 1, "the key file loads");
            Equal(Native.KeyDatabase_setLocalRegistry("$(KYHOST_DIR)/keys.xml"), 1, "a key reference in the URL");
            Equal(Native.Text(Native.KeyDatabase_getUserKey("KYHOST_KEY", null, 0)), "v\u00e4lue", "a key's value");
            Equal(Native.KeyDatabase_getUserKey("KYHOST_MISSING", null, 0), IntPtr.Zero, "a missing key is null");
            Equal(Native.KeyDatabase_getGlobalKey("KYHOST_MISSING", null), IntPtr.Zero, "a missing global key is null");
            Equal(Native.Text(Native.KeyDatabase_getDefaultUserKey("KYHOST_MISSING", "fallback", null, 0)), "fallback",
                  "the default of a missing key");
            Equal(Native.Text(Native.KeyDatabase_getDefaultGlobalKey("KYHOST_KEY", "fallback", null)), "v\u00e4lue",
                  "the value before the default");
            Native.KeyDatabase_setLocalRegistry("");
        } finally {
            Directory.Delete(folder, true);
        }

        Equal(Native.Text(Native.Network_GetHostAddress("kyhost-no-such-adapter")), "0.0.0.0", "an unknown adapter");
        Equal(Native.Text(Native.Network_GetHostAddress("lo")), "127.0.0.1", "the loopback adapter");

        using (var empty = new Held(Native.Image_create(null))) {
            uint count;
            IntPtr bytes;
            Equal(Native.Image_getImageArray(empty, out count, out bytes), 0, "an image without pixels");
            Equal(count, 0u, "count 0");
            Equal(Native.Text(Native.Image_getName(empty)), "", "an unnamed image");
        }

        using (var epoch = new Held(Native.Time_create_seconds(0))) {
            Equal(Native.Time_year(epoch), 1970u, "year of 0");
            Equal(Native.Time_month(epoch), (byte)1, "month of 0");
            Equal(Native.Time_day(epoch), (byte)1, "day of 0");
            Equal(Native.Time_hour(epoch), (byte)0, "hour of 0");
        }
        using (var later = new Held(Native.Time_create_seconds(86400 + 3661))) {
            Equal(Native.Time_day(later), (byte)2, "one day later");
            Equal(Native.Time_hour(later), (byte)1, "one hour later");
            Equal(Native.Time_minute(later), (byte)1, "one minute later");
            Equal(Native.Time_daySeconds(later), 3661.0, "day seconds");
            Equal(Native.Time_minuteSeconds(later), 1.0, "minute seconds");
        }
        double previous = Native.Time_getSystemTimeOffset();
        Native.Time_setSystemTimeOffset(3600);
        Check(Math.Abs(Native.Time_now() - Native.Time_systemSeconds() - 3600) < 1, "now runs an hour ahead");
        Native.Time_setSystemTimeOffset(previous);
        using (var timer = new Held(Native.Timer_create())) {
            double first = Native.Timer_getTime(timer);
            double second = Native.Timer_getTime(timer);
            Check(first >= 0 && second > first, "timer readings grow");
        }
    }
}
