// OrvixLib for C#: the four C calls declared for P/Invoke, and a thin
// managed layer over them, packed as the OrvixLib NuGet package
// (OrvixLib.Net.csproj). C# 8 or later, for its nullable annotations.
//
// The calls are cdecl. On x86 .NET's default for DllImport is stdcall, which
// would leave the arguments on the stack after every call: the declarations
// below say Cdecl, and a host's own declarations must too.
#nullable enable
using System;
using System.Runtime.InteropServices;
using System.Text;
#if NET5_0_OR_GREATER
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.Loader;
#endif

// The native library is looked for beside this assembly and in the system's
// own folders, never in the working folder or along PATH, where another
// OrvixLib.dll could be planted.
[assembly: DefaultDllImportSearchPaths(DllImportSearchPath.AssemblyDirectory | DllImportSearchPath.SafeDirectories)]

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

    /// <summary>Thrown by <see cref="Reply.EnsureOk"/> for a call that did not
    /// succeed; <see cref="Result"/> says how it failed.</summary>
    public sealed class OrvixException : Exception
    {
        /// <summary>An exception for a failed call, with the usual message.</summary>
        public OrvixException()
            : this(Result.Failed)
        {
        }

        /// <summary>An exception for a call that returned <paramref name="result"/>.</summary>
        public OrvixException(Result result)
            : base(Describe(result))
        {
            Result = result;
        }

        /// <summary>An exception for a failed call, with a message of its own.</summary>
        public OrvixException(string message)
            : base(message)
        {
            Result = Result.Failed;
        }

        /// <summary>An exception for a failed call, with a message of its own and the
        /// exception that caused it.</summary>
        public OrvixException(string message, Exception innerException)
            : base(message, innerException)
        {
            Result = Result.Failed;
        }

        /// <summary>The call's result: <see cref="OrvixLib.Result.Refused"/>,
        /// <see cref="OrvixLib.Result.Failed"/>, or a code this binding does not know,
        /// kept as the library returned it.</summary>
        public Result Result { get; }

        static string Describe(Result result)
        {
            switch (result)
            {
                case Result.Refused:
                    return "OrvixLib refused the call before connecting (result 1); its log says why";
                case Result.Failed:
                    return "OrvixLib's connection, send or receive failed (result -1)";
                default:
                    return "OrvixLib returned result " + (int)result + ", which this binding does not know";
            }
        }
    }

    /// <summary>What a call gave back: its result and the reply bytes.</summary>
    public sealed class Reply
    {
        /// <summary>A reply of <paramref name="result"/> with <paramref name="data"/>
        /// (null for none).</summary>
        public Reply(Result result, byte[]? data)
        {
            Result = result;
            Data = data ?? new byte[0];
        }

        /// <summary>The call's result code. A code the library returns that this
        /// binding does not know stays as it came: <see cref="IsKnownResult"/> is then
        /// false, and its number is <c>(int)Result</c>.</summary>
        public Result Result { get; private set; }

        /// <summary>True when <see cref="Result"/> is one of the codes this binding
        /// names.</summary>
        public bool IsKnownResult { get { return Enum.IsDefined(typeof(Result), Result); } }

        /// <summary>Exactly the reply bytes; empty unless Result is Ok. A reply as long
        /// as the capacity may have been cut: one receive delivers at most that many
        /// bytes and the rest is lost.</summary>
        public byte[] Data { get; private set; }

        /// <summary>The reply decoded as UTF-8.</summary>
        public string Text { get { return Encoding.UTF8.GetString(Data); } }

        /// <summary>True exactly when <see cref="Result"/> is <see cref="OrvixLib.Result.Ok"/>.</summary>
        public bool IsOk { get { return Result == Result.Ok; } }

        /// <summary>This reply when its result is Ok; otherwise throws an
        /// <see cref="OrvixException"/> carrying the result.</summary>
        /// <exception cref="OrvixException">The call was refused or failed.</exception>
        public Reply EnsureOk()
        {
            if (Result != Result.Ok) throw new OrvixException(Result);
            return this;
        }

        /// <summary>The result and the reply's text, for logs.</summary>
        public override string ToString() { return Result + ": " + Text; }
    }

#if NET5_0_OR_GREATER
    /// <summary>Where .NET 5 and later find the native library on Linux beyond their
    /// own probing: the installed library by its soname.</summary>
    static class NativeLibraryFallback
    {
        /// <summary>Registered once for the assembly as it loads, so that the raw
        /// declarations in <see cref="Native"/> have the fallback as well as
        /// <see cref="Client"/>.</summary>
        // CA2255 warns libraries off module initializers; this one only adds a
        // handler that the runtime raises after its own probing failed.
#pragma warning disable CA2255
        [ModuleInitializer]
#pragma warning restore CA2255
        internal static void Register()
        {
            AssemblyLoadContext? context = AssemblyLoadContext.GetLoadContext(typeof(Native).Assembly);
            if (context != null) context.ResolvingUnmanagedDll += LoadInstalledLibrary;
        }

        // Raised only once the runtime's own probing failed: the application's
        // own copy (beside it, or the package's from its dependency file) always
        // comes first; then the library installed on the system (liborvixlib1, or
        // a folder on LD_LIBRARY_PATH), which carries the soname alone.
        static IntPtr LoadInstalledLibrary(Assembly assembly, string name)
        {
            if (name != Native.Library || assembly != typeof(Native).Assembly ||
                !RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
                return IntPtr.Zero;
            return NativeLibrary.TryLoad("libOrvixLib.so.1", out IntPtr handle) ? handle : IntPtr.Zero;
        }
    }
#endif

    /// <summary>The raw calls, exactly as the library exports them. Buffers hold one
    /// byte more than the entry value of responseSize: the reply is followed by a
    /// zero byte. responseSize is in/out: on entry the most bytes accepted, after
    /// result 0 the bytes received; untouched after any other result.</summary>
    public static class Native
    {
        /// <summary>The module name. On Windows it is OrvixLib.dll; on Linux .NET finds
        /// libOrvixLib.so (the application's own copy, or the package's), and .NET 5
        /// and later fall back on the installed library's soname, libOrvixLib.so.1.</summary>
        public const string Library = "OrvixLib";

        /// <summary>Stores the port for every later call of the process and announces
        /// client 0 ("0|!orvix_init").</summary>
        [DllImport(Library, EntryPoint = "initialize", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int initialize(int port, byte[] response, ref int responseSize);

        /// <summary>Stores the port for every later call of the process and announces
        /// client id ("id|!orvix_init").</summary>
        [DllImport(Library, EntryPoint = "initialize_id", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int initialize_id(int id, int port, byte[] response, ref int responseSize);

        /// <summary>Sends "0|data"; data is zero-terminated and reserved is 0.</summary>
        [DllImport(Library, EntryPoint = "request", CallingConvention = CallingConvention.Cdecl,
                   ExactSpelling = true)]
        public static extern int request(byte[] data, int reserved, byte[] response, ref int responseSize);

        /// <summary>Sends "id|data"; data is zero-terminated and reserved is 0.</summary>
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
        /// <summary>The reply capacity a call takes when none is given.</summary>
        public const int DefaultCapacity = 4096;

        /// <summary>Stores port for every later call of the process and announces the
        /// client ("id|!orvix_init"). A null clientId makes the plain initialize call
        /// (id 0), a number initialize_id. Port 0 clears the port and is refused.</summary>
        /// <param name="port">The service's port, 1 to 65535; 0 clears it.</param>
        /// <param name="clientId">The client id, or null for the plain call.</param>
        /// <param name="capacity">The most reply bytes accepted.</param>
        public Reply Initialize(int port, int? clientId = null, int capacity = DefaultCapacity)
        {
            byte[] buffer = ReplyBuffer(capacity);
            int size = capacity;
            int result;
            try
            {
                result = clientId.HasValue
                    ? Native.initialize_id(clientId.Value, port, buffer, ref size)
                    : Native.initialize(port, buffer, ref size);
            }
            catch (DllNotFoundException notFound)
            {
                throw Explained(notFound);
            }
            return MakeReply(result, buffer, size);
        }

        /// <summary>Sends "id|data", data as UTF-8, and returns the reply. Data with a
        /// zero character inside is refused with ArgumentException, since the library
        /// would cut it there.</summary>
        /// <param name="data">The payload, sent as UTF-8.</param>
        /// <param name="clientId">The client id, or null for the plain call.</param>
        /// <param name="capacity">The most reply bytes accepted.</param>
        public Reply Request(string data, int? clientId = null, int capacity = DefaultCapacity)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            return Request(Encoding.UTF8.GetBytes(data), clientId, capacity);
        }

        /// <summary>Sends "id|data" and returns the reply. Data with a zero byte inside
        /// is refused with ArgumentException. The whole text may be at most 16383
        /// bytes; a longer one is refused (Result.Refused).</summary>
        /// <param name="data">The payload's bytes.</param>
        /// <param name="clientId">The client id, or null for the plain call.</param>
        /// <param name="capacity">The most reply bytes accepted.</param>
        public Reply Request(byte[] data, int? clientId = null, int capacity = DefaultCapacity)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            if (Array.IndexOf(data, (byte)0) >= 0)
                throw new ArgumentException("data holds a zero byte, which would cut it", nameof(data));
            byte[] text = new byte[data.Length + 1];  // zero-terminated for the library
            Buffer.BlockCopy(data, 0, text, 0, data.Length);
            byte[] buffer = ReplyBuffer(capacity);
            int size = capacity;
            int result;
            try
            {
                result = clientId.HasValue
                    ? Native.request_id(clientId.Value, text, 0, buffer, ref size)
                    : Native.request(text, 0, buffer, ref size);
            }
            catch (DllNotFoundException notFound)
            {
                throw Explained(notFound);
            }
            return MakeReply(result, buffer, size);
        }

        // The runtime's own message lists only the paths it probed; this one says
        // every place the binding looks and what to install.
        static DllNotFoundException Explained(DllNotFoundException notFound)
        {
            return new DllNotFoundException(
                "OrvixLib's native library was not found. The binding looks for OrvixLib.dll " +
                "(Windows) or libOrvixLib.so (Linux) beside the application, where the OrvixLib " +
                "package puts the one for its runtime (win-x86, win-x64, linux-x64, linux-arm64), " +
                "then, on Linux with .NET 5 or later, for the installed libOrvixLib.so.1 (Debian's " +
                "liborvixlib1, or a folder on LD_LIBRARY_PATH). Publish for one of those runtimes, " +
                "or install the library. The runtime said: " + notFound.Message, notFound);
        }

        static byte[] ReplyBuffer(int capacity)
        {
            if (capacity < 0 || capacity == int.MaxValue)
                throw new ArgumentException("capacity must be 0 to " + (int.MaxValue - 1), nameof(capacity));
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
