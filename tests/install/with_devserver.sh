#!/bin/sh
# with_devserver.sh SERVER 'DEVICES' PROGRAM...: runs each program in turn
# while SERVER (tkl-devserver) serves DEVICES on the loopback interface.
# Fails when the server does not start or a program fails; the server is
# stopped in every case.
server=$1 devices=$2
shift 2
log=$(mktemp)
# shellcheck disable=SC2086  # DEVICES is a list of arguments
"$server" $devices > "$log" 2>&1 &
pid=$!
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$log"' EXIT
tries=0
until grep -q '^serving on' "$log"; do
  if ! kill -0 $pid 2>/dev/null || [ $tries -ge 100 ]; then
    echo "the device server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
# A program that hangs fails here, before the test's own time-out would
# kill this script and leave the server holding its port.
for program in "$@"; do
  timeout 60 "$program" || { echo "$program failed against the served device" >&2; exit 1; }
done
