// orvix-service on a free port for the tests of one class; the port is the
// first line it prints. Its standard input is its lifeline (--control): it
// stops when this test process ends, however it ends.
using System;
using System.Diagnostics;

namespace OrvixLib.Tests
{
    public sealed class ServiceFixture : IDisposable
    {
        readonly Process service;

        public ServiceFixture()
        {
            string path = Environment.GetEnvironmentVariable("ORVIX_SERVICE")
                ?? throw new InvalidOperationException("ORVIX_SERVICE must name orvix-service");
            service = Process.Start(new ProcessStartInfo(path, "--port 0 --control")
            {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
                RedirectStandardInput = true,
            }) ?? throw new InvalidOperationException("orvix-service did not start");
            service.ErrorDataReceived += (_, _) => { };  // drained, never read
            service.BeginErrorReadLine();
            Port = int.Parse(service.StandardOutput.ReadLine() ?? "0");
        }

        public int Port { get; }

        public void Dispose()
        {
            service.Kill();
            service.WaitForExit();
            service.Dispose();
        }
    }
}
