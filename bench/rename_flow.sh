#!/usr/bin/env bash
# Open, scan, prepare, apply (in place, into year/month folders) and undo of a generated camera
# folder of 100,000 files through the commands, against the naming engine's own calls for the
# same work on the same folder; then the peak memory of that flow in a process of its own,
# beside exiftool renaming a copy of the folder into year/month folders. Then the system calls
# that prepare, apply and undo make per renamed file through the commands, counted by strace on
# a smaller folder (every call that names a path or a descriptor inside the folder).
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
"$build/bench/rename_flow_bench" --dir "$build/bench-data/rename-flow" --files "${QVX_BENCH_FILES:-100000}"
"$build/bench/rename_flow_bench" --dir "$build/bench-data/rename-flow" --files "${QVX_BENCH_FILES:-100000}" --memory

if ! command -v strace >/dev/null; then
  echo "system calls per file: strace is not installed"
  exit 0
fi
calls="$build/bench-data/rename-flow-calls"
rm -rf "$calls"
mkdir -p "$calls"
out="$(strace -f -qq -y -s 4096 -o "$calls/trace" \
  "$build/bench/rename_flow_bench" --dir "$calls" --files "${QVX_BENCH_CALL_FILES:-2000}" --marked \
  2>"$calls/stderr")"
renamed="$(echo "$out" | awk '/^renamed/ {print $2}')"
awk -v folder="$calls/photos" -v renamed="$renamed" '
  /\/qvx-bench-mark\// { match($0, /\/qvx-bench-mark\/[a-z]+/); step = substr($0, RSTART + 16, RLENGTH - 16); next }
  step != "" && step != "end" && index($0, folder) {
    call = $2; sub(/\(.*/, "", call)
    if (call == "" || call ~ /^</) next
    n[step]++; by[step "," call]++
  }
  END {
    printf "system calls per renamed file through the commands (%d renamed; companions set aside count too):\n", renamed
    split("prepare apply undo", steps, " ")
    for (i = 1; i <= 3; i++) {
      s = steps[i]; detail = ""
      for (k in by) {
        split(k, p, ",")
        if (p[1] == s && by[k] / renamed >= 0.005) detail = detail sprintf(" %s %.2f", p[2], by[k] / renamed)
      }
      goal = s == "apply" ? "  (goal: at most 5)" : ""
      printf "  %-8s %5.2f%s  [%s ]\n", s, n[s] / renamed, goal, detail
    }
  }' "$calls/trace"
rm -rf "$calls"
