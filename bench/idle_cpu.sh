#!/usr/bin/env bash
# The desktop program at rest under a private Xvfb: CPU of the program and its web view's helper
# processes, as a share of one core over QVX_IDLE_SECONDS (default 90) after QVX_IDLE_SETTLE
# (default 130) seconds of start-up (a look for devices that keeps failing is tried again every
# third round, six seconds apart), beside a bare WebKitGTK window (bench/bare_webview.c)
# measured over the same seconds. Two cases: nothing plugged in, and the tests' virtual phone plugged in
# (the program then rests on its home screen with the phone known). QVX_IDLE_ROUNDS rounds
# (default 2), the order of starting alternating. Goal: within 0.05 % of a core of the bare
# window's. CPU comes from /proc/<pid>/stat (user + system time of the whole process tree,
# finished threads included).
set -euo pipefail
build="${QVX_BENCH_BUILD_DIR:?}"
program="$build/app/quonderavelix"
bare="$build/bench/bare_webview"
settle="${QVX_IDLE_SETTLE:-130}"
seconds="${QVX_IDLE_SECONDS:-90}"
rounds="${QVX_IDLE_ROUNDS:-2}"
for tool in Xvfb "$program" "$bare"; do
  command -v "$tool" >/dev/null || { echo "idle_cpu: $tool is missing"; exit 1; }
done
iolibs="$build/virtual-phone/iolibs"
scratch="$build/bench-scratch/idle-cpu"
rm -rf "$scratch"
mkdir -p "$scratch"
ticks=$(getconf CLK_TCK)

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A private X server on a display number it picks itself.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
started+=("$!")
until [ -s "$scratch/display" ]; do sleep 0.1; done
number=$(head -n 1 "$scratch/display")
export DISPLAY=":$number" GDK_BACKEND=x11 NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true

# The process and all its descendants.
tree() {
  local pids=("$1") i=0
  while [ "$i" -lt "${#pids[@]}" ]; do
    local kids
    kids=$(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null || true)
    for k in $kids; do pids+=("$k"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# User + system ticks of the process tree of $1 (the tree as it stands now).
tree_ticks() {
  local sum=0
  for pid in $(tree "$1"); do
    local stat
    stat=$(cat /proc/"$pid"/stat 2>/dev/null) || continue
    stat=${stat##*) }  # past the command name, which may hold spaces
    read -r -a f <<<"$stat"
    sum=$((sum + f[11] + f[12]))
  done
  echo "$sum"
}

start_program() {  # $1: case name; prints the pid
  local dir="$scratch/$1-$RANDOM"
  mkdir -p "$dir"/{home,config,state,cache,data,runtime,iolibs-none}
  chmod 700 "$dir"/runtime
  local env=(HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
    XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime"
    TZ=UTC LANG=C.UTF-8 LANGUAGE=en IOLIBS="$dir/iolibs-none")
  if [ "$1" = phone ]; then
    printf 'kind=android\nmany=1|/DCIM/Camera|200|3000000|\n' >"$dir/phone.conf"
    env+=(IOLIBS="$iolibs" QVX_VIRTUAL_PHONE="$dir/phone.conf")
  fi
  env "${env[@]}" "$program" >"$dir/out.log" 2>&1 &
  echo $!
}

percent() {  # ticks over seconds as a share of one core
  awk -v t="$1" -v hz="$ticks" -v s="$2" 'BEGIN { printf "%.3f", 100 * t / hz / s }'
}

for case in none phone; do
  if [ "$case" = phone ] && [ ! -e "$iolibs/vphone.so" ]; then
    echo "idle, virtual phone plugged: left out (the virtual phone was not built)"
    continue
  fi
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      p=$(start_program "$case"); started+=("$p")
      "$bare" >/dev/null 2>&1 & b=$!; started+=("$b")
    else
      "$bare" >/dev/null 2>&1 & b=$!; started+=("$b")
      p=$(start_program "$case"); started+=("$p")
    fi
    sleep "$settle"
    p0=$(tree_ticks "$p"); b0=$(tree_ticks "$b")
    sleep "$seconds"
    p1=$(tree_ticks "$p"); b1=$(tree_ticks "$b")
    ours=$(percent $((p1 - p0)) "$seconds")
    peer=$(percent $((b1 - b0)) "$seconds")
    label="nothing plugged"
    [ "$case" = phone ] && label="virtual phone plugged"
    awk -v l="$label" -v r="$round" -v o="$ours" -v p="$peer" -v s="$seconds" 'BEGIN {
      d = o - p
      printf "idle, %s, round %d (%d s): program %.3f %% of a core, bare WebKitGTK window %.3f %%, difference %+.3f %% (goal <= +0.050): %s\n",
        l, r, s, o, p, d, d <= 0.05 ? "met" : "NOT met" }'
    kill "$p" "$b" 2>/dev/null || true
    wait "$p" "$b" 2>/dev/null || true
  done
done
