#!/usr/bin/env bash
# with-service.sh SERVICE [SERVICE-OPTION...] -- COMMAND [ARG...]
#
# Starts orvix-service on a free port, runs COMMAND with every "{port}" in its
# arguments replaced by that port, then stops the service with SIGTERM. Exits
# with COMMAND's status, or 1 when the service does not start or stop cleanly.
set -euo pipefail

service_command=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    service_command+=("$1")
    shift
done
[ $# -gt 0 ] || { echo "usage: with-service.sh SERVICE [OPTION...] -- COMMAND [ARG...]" >&2; exit 2; }
shift

# The service prints the port it bound as its first line.
exec {service_output}< <(exec "${service_command[@]}" --port 0)
service_pid=$!
if ! read -r -t 10 port <&"$service_output"; then
    echo "with-service.sh: the service did not start" >&2
    exit 1
fi

arguments=()
for argument in "$@"; do
    arguments+=("${argument//\{port\}/$port}")
done

status=0
"${arguments[@]}" || status=$?

kill -TERM "$service_pid"
service_status=0
wait "$service_pid" || service_status=$?
if [ "$service_status" -ne 0 ]; then
    echo "with-service.sh: the service exited with status $service_status" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
