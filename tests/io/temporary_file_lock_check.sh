#!/usr/bin/env bash
# Run by hand as root (unshare): tests/io/temporary_file_lock_check.sh build/release/cli/swathmend-cli
# A writer in its own PID namespace holds a named temporary file whose name
# carries its namespace's process id (2, dead in the host's namespace, or
# some other process there); the file is aged past the safe age. A
# conversion into the folder must leave it while it is locked, and remove
# it once the lock is gone.
set -euo pipefail
cli=$1; dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
tag=$(/usr/bin/python3 -c '
import socket
h=2166136261
for c in socket.gethostname().encode(): h=((h^c)*16777619)&0xffffffff
print(f"{h:08x}")')
name=".swathmend-2-$tag-nsholder.tmp"
unshare --pid --fork --mount-proc /usr/bin/python3 -c '
import fcntl, os, sys, time
f = open(sys.argv[1], "w"); fcntl.flock(f, fcntl.LOCK_EX)
os.utime(sys.argv[1], (time.time() - 7200, time.time() - 7200))
open(sys.argv[1] + ".ready", "w").close(); time.sleep(8)' "$dir/$name" &
holder=$!
while [ ! -e "$dir/$name.ready" ]; do sleep 0.1; done
cp /work/tools/corpus/misc/pass.bmp "$dir/in.bmp"
"$cli" -q -o "$dir" "$dir/in.bmp" >/dev/null
[ -e "$dir/$name" ] && echo "held by a writer in another PID namespace: kept" || { echo "FAIL: removed while held"; exit 1; }
wait $holder
touch -d '-2 hours' "$dir/$name"
rm -f "$dir/in-corrected.bmp"; mkdir "$dir/o2"; cp "$dir/in.bmp" "$dir/o2/"; cp -p "$dir/$name" "$dir/o2/$name"
"$cli" -q "$dir/o2/in.bmp" >/dev/null
[ ! -e "$dir/o2/$name" ] && echo "lock gone and older than the safe age: removed" || { echo "FAIL: stale file kept"; exit 1; }
