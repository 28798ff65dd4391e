// A host program as a .NET developer writes one against the OrvixLib
// package: before any initialisation a request is refused; then it
// initialises with the port given as its argument and makes 100 requests,
// alternately with and without a client id, each of which must come back as
// sent. Run on each runtime and in each publish form the package serves, it
// proves the declarations (cdecl) and the native library that runtime picks,
// which it names on Linux. With --raw-first its very first call is a raw
// declaration, before any Client exists. Exit status 0 only when all is well.
using System;
using System.IO;
using System.Linq;
using OrvixLib;

bool rawFirst = args.Contains("--raw-first");
string? port = args.FirstOrDefault(argument => !argument.StartsWith("--"));

if (rawFirst)
{
    byte[] buffer = new byte[65];
    int size = 64;
    int raw = Native.initialize(0, buffer, ref size);  // port 0: refused, but the library is loaded
    Console.WriteLine($"host: the raw initialize came first and gave {raw}");
    if (raw != (int)Result.Refused) return 1;
}

var client = new Client();
Version? version = typeof(Client).Assembly.GetName().Version;
Console.WriteLine($"host: OrvixLib.Net {version} in a {IntPtr.Size * 8}-bit process");

Reply early = client.Request("early");
if (early.Result != Result.Refused)
{
    Console.WriteLine($"host: a request before initialize gave {early.Result}, not Refused");
    return 1;
}
if (Environment.OSVersion.Platform == PlatformID.Unix && File.Exists("/proc/self/maps"))
{
    // The file the process mapped, as the system names it.
    string? mapped = File.ReadLines("/proc/self/maps")
        .Select(line => line.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries).LastOrDefault() ?? "")
        .FirstOrDefault(path => Path.GetFileName(path).StartsWith("libOrvixLib.so"));
    Console.WriteLine($"host: native library {mapped ?? "not mapped"}");
}
if (port == null) return 0;

client.Initialize(int.Parse(port), 7).EnsureOk();
for (int i = 0; i < 100; i++)
{
    string text = "call " + i;
    Reply reply = client.Request(text, i % 2 == 0 ? 7 : null).EnsureOk();
    if (reply.Text != text)
    {
        Console.WriteLine($"host: request {i} came back as \"{reply.Text}\"");
        return 1;
    }
}
Console.WriteLine("host: 100 requests answered");
return 0;
