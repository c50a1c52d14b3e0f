#!/usr/bin/env bash
# Runs every benchmark under a private X server in a private PID and mount
# namespace (the program ends every process of its name, and the tunnel's
# files live under root's /tmp/skylume-0), then prints one table of all their
# rows.
#   bench/run-all.sh              every benchmark
#   bench/run-all.sh CMD ARGS...  just CMD, in the same surroundings
# BUILD_DIR (default build) holds the built benchmarks; BENCH_ROUNDS sets the
# alternating rounds of peers_bench (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

if [ "${SKYLUME_BENCH_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then run=(); else run=(sudo); fi
  exec "${run[@]}" unshare --mount --pid --fork --mount-proc \
    env -u XDG_RUNTIME_DIR SKYLUME_BENCH_INSIDE=1 BUILD_DIR="$BUILD_DIR" \
    BENCH_ROUNDS="${BENCH_ROUNDS:-}" \
    bash -c 'mkdir -p /tmp/skylume-0 && mount -t tmpfs -o mode=0700 tmpfs /tmp/skylume-0 && exec "$0" "$@"' \
    "$0" "$@"
fi

# A private X server; -displayfd names its display once it accepts clients.
number_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1600x1200x24 -nolisten tcp 5>"$number_file" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$number_file"' EXIT
for _ in $(seq 200); do [ -s "$number_file" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$number_file")"
unset WAYLAND_DISPLAY

if [ $# -gt 0 ]; then
  "$@"
  exit
fi

bin="$BUILD_DIR/bin"
log=$(mktemp)
rounds=${BENCH_ROUNDS:-5}
{
  echo "== overlay_bench (follow latency, follower idle CPU, start-up and memory beside bare WebKitGTK)"
  "$bin/overlay_bench" 300 "$rounds" 60
  echo "== owned_bench (popup raise / minimise / restore beside the follow latency, idle CPU beside bare WebKitGTK, per desktop)"
  "$bin/owned_bench" 100 --idle 60
  echo "== bridge_bench (PostClientString beside the window layer's ClientMessage)"
  "$bin/bridge_bench" 300
  echo "== kit_bench (a page's send answered on the kit's thread beside the game's 60 fps loop)"
  "$bin/kit_bench" "$rounds"
  echo "== shop_bench (a preloaded page's show beside a cold start, to the first frame on screen)"
  "$bin/shop_bench" "$rounds"
  echo "== tunnel_bench (tunnel round trips beside their floors)"
  "$bin/tunnel_bench" 1000
  echo "== transport_bench (the stand-in tunnel before (nng) and after (AF_UNIX stream), beside the floors)"
  "$bin/transport_bench" 5 400
  echo "== peers_bench (beside a bare WebKitGTK and Chromium, alternating rounds)"
  "$bin/peers_bench" --rounds "$rounds"
  echo "== render_bench (CPU and frames of still and animated pages beside bare WebKitGTK and Chromium)"
  "$bin/render_bench" --rounds "$rounds"
} 2>&1 | tee "$log" | grep -v '^TABLE|'
echo
echo "| work | skylume | peer or floor | ratio: median of rounds (spread) |"
echo "|---|---|---|---|"
grep '^TABLE|' "$log" | sed 's/^TABLE//'
rm -f "$log"
