#!/usr/bin/env bash
# Shows a new player's whole road on this machine without any real server:
# builds the test build of the launcher, starts the standalone fake backend
# (a local stand-in of the game's servers on 127.0.0.1) with its whole
# world, and starts the launcher against it with a fresh, temporary home
# folder. Sign in, watch the preparation, press Play, read the client's
# logs, Stop, file a support report. Everything is removed when the
# launcher closes.
#
#   scripts/demo.sh [--two-factor] [--staff]
#
# --two-factor starts the account with an authenticator; the script prints
# how to read its current code. --staff gives the account every staff
# permission, so that the staff side's views (the content and media
# editors, administration, placements, drop tables, stores, the map and
# music) show in the side bar, against the fake's staff desks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

two_factor=()
staff=()
for arg in "$@"; do
  case "$arg" in
    --two-factor) two_factor=(--two-factor JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP) ;;
    --staff)
      for p in game.devtools game.cachemanager game.cache-deploy game.live-sync view-admin \
        game.admin-panel game.command.kick game.moderation.punish game.moderation.permanent-ban \
        "view server logs" game.drops.manage game.shop.manage-stock launcher.spotify launcher.log; do
        staff+=(--permission "$p")
      done ;;
    *) echo "usage: scripts/demo.sh [--two-factor] [--staff]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVI_AUTOMATION=ON >/dev/null
cmake --build build/demo --target morvi fake_backend

T=$(mktemp -d -t morvi-demo.XXXXXX)
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$T"/{home,cache,data,config,run,stubs,fake-run}
chmod 700 "$T/run" "$T/fake-run"
# The keyring of the demo is a file in the temporary folder, never the
# desktop's; addresses the launcher opens are printed here instead of
# opening a browser on the stand-in's test certificate.
cp testdata/fake-secret-tool "$T/stubs/secret-tool"
cat >"$T/stubs/xdg-open" <<'EOF'
#!/bin/sh
printf '%s\n' "$*" >>"$(dirname "$0")/opened"
EOF
chmod 755 "$T/stubs/secret-tool" "$T/stubs/xdg-open"
: >"$T/stubs/opened"

# The fake's test certificate authority goes into its own runtime folder.
# Downloads go at about 16 MiB/s so that the preparation can be watched; the
# demo account may see the log workspace.
XDG_RUNTIME_DIR=$T/fake-run build/demo/tools/fake_backend --world "$T/world" --env-file "$T/launcher.env" \
  --request-log "$T/requests.log" --rate-mib 16 --permission "view client logs" \
  "${two_factor[@]}" "${staff[@]}" >"$T/port" 2>"$T/fake.log" &
fake_pid=$!
for _ in $(seq 1 600); do
  [ -s "$T/launcher.env" ] && break
  if ! kill -0 "$fake_pid" 2>/dev/null; then
    cat "$T/fake.log" >&2
    echo "demo: the fake backend did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$T/launcher.env" ] || { echo "demo: the fake backend did not start" >&2; exit 1; }
port=$(head -n1 "$T/port")
base=https://127.0.0.1:$port
# Ends with this script.
tail -n0 --pid=$$ -f "$T/stubs/opened" | sed -u 's/^/demo: the launcher opened /' &

cat <<EOF

  This demonstration talks to a local stand-in of the game's servers at
  $base, not to the game's servers. Nothing leaves this machine.

  Sign in as       player@morvi.test
  with password    morvi-test-password
  (the human check passes by itself after two seconds; the preparation
  starts once the privacy notice of the first sign-in is closed)
EOF
cat <<EOF
  The authenticator's current code (the player's phone), for signing in
  with --two-factor and for setting one up in the Account view:
    curl -sk $base/_fake/two-factor/code
EOF
set -a
# shellcheck disable=SC1091
. "$T/launcher.env"
set +a
if [ ${#staff[@]} -gt 0 ]; then
  # The music panel's client id is the one the stand-in music service knows,
  # and the world map view shows the stand-in's map page, not the operators'.
  mkdir -p "$T/home/Morvi"
  printf '{"client_id":"morvi-test-music-client"}\n' >"$T/home/Morvi/spotify.json"
  printf '{"username":"","map_url":"%s"}\n' "$MORVI_FAKE_MAP_URL" >"$T/home/Morvi/config.json"
  cat <<EOF

  Music: Connect prints the stand-in music service's sign-in address here
  ("demo: the launcher opened ..."); answer it as a browser would with
    curl -sk -L -o /dev/null 'ADDRESS'
EOF
fi
cat <<EOF

  Pair with the browser instead: approve the code that the card shows with
    curl -sk -X POST -H 'Content-Type: application/json' \\
      -d '{"verification_code":"CODE"}' $base/_fake/pair/decide

  While the game client runs, make it crash (a report goes to the stand-in):
    echo '{"mode":"crash"}' > $T/home/Morvi/jre/stand-in.json
  and let the next one run until Stop again:
    echo '{"mode":"wait","tick_ms":1500}' > $T/home/Morvi/jre/stand-in.json
  The reports the stand-in took:   curl -sk $base/_fake/crash-reports

  Close the launcher (or press Ctrl-C here) to end the demonstration; while
  the game runs, closing the window only hides it.

  The launcher's folder is $T/home/Morvi; it is removed when the
  launcher closes.

EOF
HOME=$T/home XDG_CACHE_HOME=$T/cache XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/config \
  XDG_RUNTIME_DIR=$T/run PATH="$T/stubs:$PATH" "$root/build/demo/morvi" || true
