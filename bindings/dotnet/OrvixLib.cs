// OrvixLib for C#: the four C calls declared for P/Invoke, and a thin
// managed layer over them. Drop this one file into a project, or build it
// as a class library (see README.md).
//
// The calls are cdecl. On x86 .NET's default for DllImport is stdcall, which
// would leave the arguments on the stack after every call: the declarations
// below say Cdecl, and a host's own declarations must too.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace OrvixLib
{
    /// <summary>The result code of a call.</summary>
    public enum Result
    {
        /// <summary>The request was sent and a reply (possibly empty) received.</summary>
        Ok = 0,
        /// <summary>Refused before connecting: no port set (0), a bad argument, or the
        /// socket layer did not start. The library's "E" log line says which.</summary>
        Refused = 1,
        /// <summary>The connection, send or receive failed. By design no detail is
        /// kept; the service's own log, or orvix-call, tells more.</summary>
        Failed = -1,
    }

    /// <summary>What a call gave back: its result and the reply bytes.</summary>
    public sealed class Reply
    {
        public Reply(Result result, byte[] data)
        {
            Result = result;
            Data = data ?? new byte[0];
        }

        public Result Result { get; private set; }

        /// <summary>Exactly the reply bytes; empty unless Result is Ok. A reply as long
        /// as the capacity may have been cut: one receive delivers at most that many
        /// bytes and the rest is lost.</summary>
        public byte[] Data { get; private set; }

        /// <summary>The reply decoded as UTF-8.</summary>
        public string Text { get { return Encoding.UTF8.GetString(Data); } }

        public bool IsOk { get { return Result == Result.Ok; } }

        public override string ToString() { return Result + ": " + Text; }
    }

    /// <summary>The raw calls, exactly as the library exports them. Buffers hold one
    /// byte more than the entry value of responseSize: the reply is followed by a
    /// zero byte. responseSize is in/out: on entry the most bytes accepted, after
    /// result 0 the bytes received; untouched after any other result.</summary>
    public static class Native
    {
        /// <summary>The module name. On Windows it is OrvixLib.dll; on Linux mono maps
        /// it with a dllmap and current .NET with the resolver in Client.</summary>
        public const string Library = "OrvixLib";

        [DllImport(Library, EntryPoint = "initialize", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int initialize(int port, byte[] response, ref int responseSize);

        [DllImport(Library, EntryPoint = "initialize_id", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int initialize_id(int id, int port, byte[] response, ref int responseSize);

        [DllImport(Library, EntryPoint = "request", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int request(byte[] data, int reserved, byte[] response, ref int responseSize);

        [DllImport(Library, EntryPoint = "request_id", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int request_id(int id, byte[] data, int reserved, byte[] response,
                                            ref int responseSize);
    }

    /// <summary>The four calls with managed arguments. Every call opens one
    /// connection to the OrvixService on 127.0.0.1 and blocks its thread until the
    /// service answers, with no time-out of its own: keep calls off a UI thread.
    /// The port is one setting for the whole process, shared by every Client and
    /// every thread. The library logs each stage on the process's standard output
    /// handle, below Console.Out: Console.SetOut does not catch those lines.</summary>
    public sealed class Client
    {
        public const int DefaultCapacity = 4096;

#if NETCOREAPP3_0_OR_GREATER
        static Client()
        {
            // Current .NET on Linux: "OrvixLib" is libOrvixLib.so.1, the library's soname.
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, path) =>
            {
                IntPtr handle = IntPtr.Zero;
                if (name == Native.Library && RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
                    NativeLibrary.TryLoad("libOrvixLib.so.1", assembly, path, out handle);
                return handle;
            });
        }
#endif

        /// <summary>Stores port for every later call of the process and announces the
        /// client ("id|!orvix_init"). A null clientId makes the plain initialize call
        /// (id 0), a number initialize_id. Port 0 clears the port and is refused.</summary>
        public Reply Initialize(int port, int? clientId = null, int capacity = DefaultCapacity)
        {
            byte[] buffer = ReplyBuffer(capacity);
            int size = capacity;
            int result = clientId.HasValue
                ? Native.initialize_id(clientId.Value, port, buffer, ref size)
                : Native.initialize(port, buffer, ref size);
            return MakeReply(result, buffer, size);
        }

        /// <summary>Sends "id|data", data as UTF-8, and returns the reply. Data with a
        /// zero character inside is refused with ArgumentException, since the library
        /// would cut it there.</summary>
        public Reply Request(string data, int? clientId = null, int capacity = DefaultCapacity)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Request(Encoding.UTF8.GetBytes(data), clientId, capacity);
        }

        /// <summary>Sends "id|data" and returns the reply. Data with a zero byte inside
        /// is refused with ArgumentException. The whole text may be at most 16383
        /// bytes; a longer one is refused (Result.Refused).</summary>
        public Reply Request(byte[] data, int? clientId = null, int capacity = DefaultCapacity)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (Array.IndexOf(data, (byte)0) >= 0)
                throw new ArgumentException("data holds a zero byte, which would cut it", "data");
            byte[] text = new byte[data.Length + 1];  // zero-terminated for the library
            Buffer.BlockCopy(data, 0, text, 0, data.Length);
            byte[] buffer = ReplyBuffer(capacity);
            int size = capacity;
            int result = clientId.HasValue
                ? Native.request_id(clientId.Value, text, 0, buffer, ref size)
                : Native.request(text, 0, buffer, ref size);
            return MakeReply(result, buffer, size);
        }

        static byte[] ReplyBuffer(int capacity)
        {
            if (capacity < 0 || capacity == int.MaxValue)
                throw new ArgumentException("capacity must be 0 to " + (int.MaxValue - 1), "capacity");
            // One byte more than the capacity: the library ends a reply with a zero.
            return new byte[capacity + 1];
        }

        static Reply MakeReply(int result, byte[] buffer, int size)
        {
            if (result != (int)Result.Ok) return new Reply((Result)result, new byte[0]);
            byte[] data = new byte[size];
            Buffer.BlockCopy(buffer, 0, data, 0, size);
            return new Reply(Result.Ok, data);
        }
    }
}
