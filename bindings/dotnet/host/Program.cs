// A host program as a .NET developer writes one against the OrvixLib
// package: before any initialisation a request is refused; then it
// initialises with the port given as its argument and makes 100 requests,
// alternately with and without a client id, each of which must come back as
// sent. Run on each runtime the package serves, it proves the declarations
// (cdecl) and the native library that runtime picks. Exit status 0 only
// when all is well.
using System;
using OrvixLib;

var client = new Client();
Version? version = typeof(Client).Assembly.GetName().Version;
Console.WriteLine($"host: OrvixLib.Net {version} in a {IntPtr.Size * 8}-bit process");

Reply early = client.Request("early");
if (early.Result != Result.Refused)
{
    Console.WriteLine($"host: a request before initialize gave {early.Result}, not Refused");
    return 1;
}
if (args.Length == 0) return 0;

client.Initialize(int.Parse(args[0]), 7).EnsureOk();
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
