#!/usr/bin/env bash
# Builds the benchmarks (release build in build/bench) and runs them under a
# virtual display: start-up time and memory against the floor, bound-call
# round trip and event throughput, the backend client, the log polls, the log
# view, the placement map, a new player's whole road and a member of staff's.
# Figures only; nothing fails on a figure. A benchmark that cannot run is
# named at the end and makes the script fail, after every other one has run.
# Runs from a fresh clone as it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# MORVI_JOBS sets how many jobs the builds run at once (all processors when
# unset); a machine shared with others wants fewer.
jobs=${MORVI_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "MORVI_JOBS must be a positive whole number, not '$jobs'" >&2
    exit 2
    ;;
esac
# A throwaway release key of the bench build only, so that Play verifies a
# signed client as it does for users.
mkdir -p build/bench
KEY=build/bench/bench-release-key.pem
[ -f "$KEY" ] || openssl genpkey -algorithm ed25519 -out "$KEY"
PUB=$(openssl pkey -in "$KEY" -pubout -outform DER | tail -c 32 | base64)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMORVI_RELEASE_PUBLIC_KEY="$PUB" -DMORVI_RELEASE_KEY_ID=bench >/dev/null
cmake --build build/bench -j "$jobs" --target bench_floor bench_start_probe bench_bridge reply_bench image_bench sprite_bench stroke_bench api_bench game_bench log_bench play_bench repack_bench model_bench
# The client update and the preparation need the release-key, release-host
# and runtime-host seams.
cmake -S . -B build/bench-install -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVI_AUTOMATION=ON >/dev/null
cmake --build build/bench-install -j "$jobs" --target install_bench prep_bench morvi fake_backend

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T"/{home,cache,data,config,run}
chmod 700 "$T/run"
export HOME=$T/home XDG_CACHE_HOME=$T/cache XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/config \
  XDG_RUNTIME_DIR=$T/run
# The interface's generated modules, for the benchmarks that load the page's
# own modules outside the launcher.
export MORVI_GENERATED_DIR=$PWD/build/bench-install/generated/frontend

failed=()
# Runs one benchmark under its title; a failure is remembered, not fatal.
bench() {
  local title=$1
  shift
  echo "== $title"
  "$@" || failed+=("$title (exit $?)")
}

X=(xvfb-run -a -s "-screen 0 1280x1024x24")
mkdir -p "$T/fb"
bench "a static copy of the sign-in pane" node bench/static_pane.mjs "$T/pane"
bench "start-up: first pane drawn and seen on the screen, and process-tree memory" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir $T/fb" python3 bench/startup_bench.py \
  --launcher build/bench/bench/bench_start_probe --floor build/bench/bench/bench_floor \
  --fbdir "$T/fb" --static "$T/pane"
bench "bound calls, events and large answers" "${X[@]}" build/bench/bench/bench_bridge
bench "large answers in a bare WebKitGTK window: a handler's reply and evaluate_javascript" \
  "${X[@]}" build/bench/bench/reply_bench
bench "item icons through the local image handler against curl" \
  "${X[@]}" build/bench/bench/image_bench
bench "a 32 MiB sprite group to a parsed object in the page against curl and JSON.parse" \
  "${X[@]}" build/bench/bench/sprite_bench
bench "a pencil stroke on a 2048x4096 sprite group: longest frame against the view idle" \
  "${X[@]}" build/bench/bench/stroke_bench
bench "backend client: small JSON GETs against the curl command line" build/bench/bench/api_bench
bench "downloads, hashing and extraction against openssl, curl and unzip" \
  build/bench/bench/game_bench
bench "a full client update against curl, sync, openssl and cp" \
  build/bench-install/bench/install_bench
bench "the preparation after sign-in on a fresh folder against curl and unzip one after another" \
  build/bench-install/bench/prep_bench
bench "the repack's verified build download and raw sprite import against curl, sha256sum, cat and base64" \
  build/bench/bench/repack_bench
bench "log polls: delta and tail of a 1 GB log against stat and tail" build/bench/bench/log_bench
bench "Play until the client's bridge hello against hashing the archive and starting the client" \
  build/bench/bench/play_bench "$KEY" bench testdata/stand_in_runtime/java
bench "the log view: 10,000 appended lines while it shows 100,000, against an empty page" \
  node bench/log_view_bench.mjs
bench "models: decoding, the raw bytes into the page, and the model view's frame rate" \
  "${X[@]}" build/bench/bench/model_bench
bench "the placement map panning and zooming 0.0025..16 px/tile against the same canvas drawing nothing, and its tile requests" \
  "${X[@]}" python3 bench/placement_bench.py \
  --binary build/bench-install/morvi --fake-backend build/bench-install/tools/fake_backend
bench "a new player's whole road in the real window, and the memory after it" \
  "${X[@]}" python3 bench/road_bench.py \
  --binary build/bench-install/morvi --fake-backend build/bench-install/tools/fake_backend \
  --floor build/bench/bench/bench_floor
bench "a member of staff's whole road in the real window, and the memory after it beside the player's" \
  "${X[@]}" python3 bench/staff_road_bench.py \
  --binary build/bench-install/morvi --fake-backend build/bench-install/tools/fake_backend

if [ ${#failed[@]} -gt 0 ]; then
  printf 'did not run to the end: %s\n' "${failed[@]}" >&2
  exit 1
fi
