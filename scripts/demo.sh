#!/usr/bin/env bash
# The main command: installs what is missing, builds the example and the demo world, starts the demo world
# (test cloud, broker and simulated devices, all on loopback), runs the example against it and stops
# everything on exit, also on Ctrl-C.
#
#   scripts/demo.sh                 # build in build-demo/ (no sanitizers) and run
#   scripts/demo.sh --build-dir DIR --no-build    # run from an existing build (the ctest check does this)
#   scripts/demo.sh ... --host PROGRAM            # run another host instead of the example, with the demo
#                                                 # world's settings in the environment of the README's
#                                                 # minimal host (VANYX_APP_KEY, VANYX_RESOURCES, ...)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-demo
build=1
host=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --host) host=$2; shift 2 ;;
    *) echo "usage: scripts/demo.sh [--build-dir DIR] [--no-build] [--host PROGRAM]" >&2; exit 2 ;;
  esac
done

if [[ $build == 1 ]]; then
  # One line per step; each step's output is kept in build-logs/ and shown only when it fails.
  step_prefix=demo
  # shellcheck source=scripts/steps.sh
  source scripts/steps.sh
  run_step "install packages" ./scripts/deps.sh
  run_step "configure" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANYX_SANITIZE=OFF \
    -DVANYX_BUILD_TESTS=OFF -DVANYX_BUILD_BENCH=OFF
  echo "[demo] building the example and the demo world (the first build takes a while)"
  run_step "build" cmake --build "$build_dir" --target vanyx-example vanyx-minimal-host vanyx-demo-world
fi

work=$(mktemp -d)
world_pid=""
stop_world() {
  if [[ -n "$world_pid" ]] && kill -0 "$world_pid" 2>/dev/null; then
    kill -TERM "$world_pid" 2>/dev/null || true
    # A world still starting up does not listen for TERM yet: give it a moment, then end it.
    for _ in $(seq 1 50); do kill -0 "$world_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$world_pid" 2>/dev/null || true
    wait "$world_pid" 2>/dev/null || true
  fi
}
cleanup() {
  stop_world
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "[demo] starting the demo world on loopback"
"$build_dir/testbed/vanyx-demo-world" --dir "$work" > "$work/world.log" 2>&1 &
world_pid=$!
for _ in $(seq 1 600); do
  [[ -f "$work/demo.env" ]] && break
  kill -0 "$world_pid" 2>/dev/null || { cat "$work/world.log" >&2; echo "[demo] the demo world did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -f "$work/demo.env" ]] || { cat "$work/world.log" >&2; echo "[demo] the demo world did not get ready" >&2; exit 1; }
# shellcheck disable=SC1091
source "$work/demo.env"

status=0
if [[ -n "$host" ]]; then
  echo "[demo] running $host"
  VANYX_APP_KEY="$VANYX_DEMO_APP_KEY" VANYX_APP_SECRET="$VANYX_APP_SECRET" VANYX_BUNDLE_ID="$VANYX_DEMO_BUNDLE_ID" \
    VANYX_RESOURCES="$VANYX_DEMO_RESOURCES" \
    VANYX_DATA="$work/data" VANYX_CA_FILE="$VANYX_DEMO_CA" VANYX_HOST_ADDRESS="$VANYX_DEMO_CLOUD_HOST=127.0.0.1" \
    VANYX_MQTT_PORT="$VANYX_DEMO_MQTT_PORT" VANYX_COUNTRY="$VANYX_DEMO_COUNTRY" VANYX_EMAIL="$VANYX_DEMO_EMAIL" \
    VANYX_PASSWORD="$VANYX_DEMO_PASSWORD" "$host" || status=$?
  stop_world
  exit "$status"
fi

echo "[demo] running the example"
VANYX_APP_SECRET="$VANYX_APP_SECRET" VANYX_PASSWORD="$VANYX_DEMO_PASSWORD" VANYX_WIFI_PASSWORD="$VANYX_DEMO_WIFI_PASSWORD" \
  "$build_dir/examples/vanyx-example" --app-key "$VANYX_DEMO_APP_KEY" --resources "$VANYX_DEMO_RESOURCES" \
  --data "$work/data" --bundle-id "$VANYX_DEMO_BUNDLE_ID" --ca "$VANYX_DEMO_CA" \
  --resolve "$VANYX_DEMO_CLOUD_HOST" --country "$VANYX_DEMO_COUNTRY" --email "$VANYX_DEMO_EMAIL" \
  --mqtt-port "$VANYX_DEMO_MQTT_PORT" --lan-discovery-port "$VANYX_DEMO_LAN_DISCOVERY_PORT" \
  --lan-announce-port "$VANYX_DEMO_LAN_ANNOUNCE_PORT" --lan-device-port "$VANYX_DEMO_LAN_DEVICE_PORT" \
  --wifi-ssid "$VANYX_DEMO_WIFI_SSID" --smart-link-port "$VANYX_DEMO_SMART_LINK_PORT" || status=$?
echo "[demo] the example ended with status $status"

# The world logs what its devices received until it stops.
stop_world
echo "[demo] what the devices of the demo world saw:"
grep '^\[world\]' "$work/world.log" || echo "[demo] (nothing)"
exit "$status"
