#!/usr/bin/env bash
# run_usage.sh TEST_SERVER USAGE: runs the installed usage example against a fresh local
# test server, with config/app.yaml next to it naming the server's port. Prints what the
# example prints; the example's standard error goes to USAGE.err.
set -euo pipefail
server=$1
usage=$2
dir=$(dirname "$usage")
listening="$dir/test_server.out"
"$server" >"$listening" 2>"$dir/test_server.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$listening" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "run_usage: the test server did not start:" >&2
  cat "$dir/test_server.err" >&2
  exit 1
fi
mkdir -p "$dir/config"
printf 'hbase:\n  Host: 127.0.0.1\n  Port: %s\n  PoolSum: 8\n' "$port" >"$dir/config/app.yaml"
"$usage" 2>"$usage.err"
