#!/bin/bash
# with-service.sh SERVICE [SERVICE-OPTION...] -- COMMAND [ARG...]
# (installed as orvix-with-service)
#
# Starts orvix-service on a free port, runs COMMAND with every "{port}" in its
# arguments replaced by that port, then stops the service with SIGINT, as
# Ctrl+C would (Wine passes it on to a Windows program as a console Ctrl+C).
# Should the script itself be killed, the service stops with it.
# Exits with COMMAND's status, or 1 when the service does not start or stop
# cleanly. SERVICE may be an emulator followed by the program.
set -euo pipefail

service_command=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    service_command+=("$1")
    shift
done
[ $# -gt 0 ] || { echo "usage: with-service.sh SERVICE [OPTION...] -- COMMAND [ARG...]" >&2; exit 2; }
shift
# The service always gets a free port of its own; one named here would be
# silently replaced, so it is refused.
for word in "${service_command[@]}"; do
    if [ "$word" = "--port" ]; then
        echo "with-service.sh: the service is started on a free port; drop --port and use {port}" >&2
        exit 2
    fi
done

# The service prints the port it bound as its first line. Its standard
# input is its control channel, which only this script holds (bash keeps a
# coprocess's descriptors from the commands it runs): however the script
# ends, even by SIGKILL, the channel closes and the service stops.
coproc service_channel { exec "${service_command[@]}" --port 0 --control; }
service_pid=$service_channel_PID
service_output=${service_channel[0]}
# An error, a signal or a test's time-out here ends the service at once.
trap 'kill -KILL "$service_pid" 2>/dev/null || true' EXIT
# A first Windows program under Wine may wait for its prefix to be made,
# which takes far longer than a start: the bound leaves room for it.
if ! read -r -t 120 port <&"$service_output"; then
    echo "with-service.sh: the service did not start" >&2
    exit 1
fi
port=${port%$'\r'}  # a Windows program ends its lines with CR LF

arguments=()
for argument in "$@"; do
    arguments+=("${argument//\{port\}/$port}")
done

status=0
"${arguments[@]}" || status=$?

kill -INT "$service_pid"
# A service that does not stop within 10 s is killed, and the run fails.
# The script waits for its end itself; the watchdog only bounds the wait.
(
    sleep 10 &
    sleeper=$!
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    wait "$sleeper" && kill -KILL "$service_pid" 2>/dev/null
) > /dev/null 2>&1 &
watchdog_pid=$!
service_status=0
wait "$service_pid" || service_status=$?
kill "$watchdog_pid" 2>/dev/null || true
wait "$watchdog_pid" 2>/dev/null || true
if [ "$service_status" -eq 137 ]; then
    echo "with-service.sh: the service did not stop on SIGINT; killed" >&2
    [ "$status" -ne 0 ] || status=1
elif [ "$service_status" -ne 0 ]; then
    echo "with-service.sh: the service exited with status $service_status" >&2
    [ "$status" -ne 0 ] || status=1
fi
trap - EXIT
exit "$status"
