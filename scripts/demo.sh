#!/usr/bin/env bash
# The main command: installs what is missing, builds the example and the demo world, starts the demo world
# (test cloud, broker and simulated devices, all on loopback), runs the example against it and stops
# everything on exit, also on Ctrl-C.
#
#   scripts/demo.sh                 # build in build-demo/ (no sanitizers) and run
#   scripts/demo.sh --build-dir DIR --no-build    # run from an existing build (the ctest check does this)
#   scripts/demo.sh ... --host PROGRAM [-- ARGS]  # run another host instead of the example, with the demo
#                                                 # world's settings in the environment of the README's
#                                                 # minimal host (VANYX_APP_KEY, VANYX_RESOURCES, ...)
#                                                 # and the world's Bluetooth (DBUS_SYSTEM_BUS_ADDRESS: the
#                                                 # bus of the world's BlueZ stand-in); ARGS are passed on
#                                                 # to it
#   scripts/demo.sh ... --radio bluez             # the SDK's Bluetooth backend: BlueZ over D-Bus, talking to
#                                                 # the world's BlueZ stand-in on a private bus, which carries
#                                                 # the world's virtual radio (the only radio the example
#                                                 # reaches the world's devices by, so also the default)
#   scripts/demo.sh ... --check-secrets           # the example with the SDK's debug log, which must show
#                                                 # none of the run's secrets (passwords, keys, the token)
#   scripts/demo.sh ... --app-key KEY --bundle-id ID --image FILE   # the world's cloud knows the host's own
#                                                 # app: the image vanyx-credential-image made for KEY and
#                                                 # ID, sealed with the secret in VANYX_APP_SECRET
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-demo
build=1
host=""
check_secrets=0
host_args=()
app_args=()
usage() {
  echo "usage: scripts/demo.sh [--build-dir DIR] [--no-build] [--radio bluez] [--check-secrets]" \
    "[--app-key KEY --bundle-id ID --image FILE] [--host PROGRAM [-- ARGS...]]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --host) host=$2; shift 2 ;;
    --check-secrets) check_secrets=1; shift ;;
    --radio) [[ $# -ge 2 && $2 == bluez ]] || usage; shift 2 ;;
    --app-key|--bundle-id|--image) [[ $# -ge 2 ]] || usage; app_args+=("$1" "$2"); shift 2 ;;
    --) shift; host_args=("$@"); break ;;
    *) usage ;;
  esac
done
if [[ ${#app_args[@]} -gt 0 && ( ${#app_args[@]} -ne 6 || -z "${VANYX_APP_SECRET:-}" ) ]]; then
  echo "[demo] a host's own app needs --app-key, --bundle-id and --image, and its secret in VANYX_APP_SECRET" >&2
  exit 2
fi

if [[ $build == 1 ]]; then
  # One line per step, and the build's progress while it runs; each step's output is kept in build-logs/demo/
  # and shown only when it fails.
  step_prefix=demo
  # shellcheck source=scripts/steps.sh
  source scripts/steps.sh
  run_step "install packages" ./scripts/deps.sh
  run_step "configure" cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANYX_SANITIZE=OFF \
    -DVANYX_BUILD_TESTS=OFF -DVANYX_BUILD_BENCH=OFF -DVANYX_BUILD_EXAMPLES=ON
  echo "[demo] building the example and the demo world (the first build takes a while)"
  run_build_step "build" cmake --build "$build_dir" -j "$(steps_build_jobs)" --target vanyx-example vanyx-minimal-host vanyx-demo-world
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
# Ctrl-C in a terminal reaches the host of --host along with this script: the host ends, and the script goes
# on to stop the world and show what its devices saw before it ends with 130.
interrupted=0
while_hosting() {
  trap 'interrupted=1' INT
  "$@"
  local code=$?
  trap 'exit 130' INT
  return "$code"
}

echo "[demo] starting the demo world on loopback"
"$build_dir/testbed/vanyx-demo-world" --dir "$work" "${app_args[@]}" > "$work/world.log" 2>&1 &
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
# What the world's devices received, once it has stopped.
show_world() {
  echo "[demo] what the devices of the demo world saw:"
  grep '^\[world\]' "$work/world.log" || echo "[demo] (nothing)"
}

if [[ -n "$host" ]]; then
  # The settings of the minimal host (examples/minimal_host.cpp lists them). A host's own app secret stays
  # in the environment it came from; the world's own is in demo.env. The world's BLE devices are reached only
  # through its BlueZ stand-in, which the SDK finds as the system bus, as the example does.
  echo "[demo] running $host"
  VANYX_APP_KEY="$VANYX_DEMO_APP_KEY" VANYX_APP_SECRET="$VANYX_APP_SECRET" VANYX_BUNDLE_ID="$VANYX_DEMO_BUNDLE_ID" \
    VANYX_RESOURCES="$VANYX_DEMO_RESOURCES" \
    VANYX_DATA="$work/data" VANYX_CA_FILE="$VANYX_DEMO_CA" VANYX_HOST_ADDRESS="$VANYX_DEMO_CLOUD_HOST=127.0.0.1" \
    VANYX_MQTT_PORT="$VANYX_DEMO_MQTT_PORT" VANYX_COUNTRY="$VANYX_DEMO_COUNTRY" VANYX_EMAIL="$VANYX_DEMO_EMAIL" \
    VANYX_PASSWORD="$VANYX_DEMO_PASSWORD" VANYX_LOOPBACK=1 DBUS_SYSTEM_BUS_ADDRESS="$VANYX_DEMO_BLUEZ_BUS" \
    VANYX_LAN_DISCOVERY_PORT="$VANYX_DEMO_LAN_DISCOVERY_PORT" VANYX_LAN_ANNOUNCE_PORT="$VANYX_DEMO_LAN_ANNOUNCE_PORT" \
    VANYX_LAN_DEVICE_PORT="$VANYX_DEMO_LAN_DEVICE_PORT" VANYX_SMART_LINK_PORT="$VANYX_DEMO_SMART_LINK_PORT" \
    VANYX_WIFI_SSID="$VANYX_DEMO_WIFI_SSID" VANYX_WIFI_PASSWORD="$VANYX_DEMO_WIFI_PASSWORD" \
    while_hosting "$host" "${host_args[@]}" || status=$?
  echo "[demo] $host ended with status $status"
  stop_world
  show_world
  if [[ $interrupted == 1 ]]; then exit 130; fi
  exit "$status"
fi

echo "[demo] running the example"
if [[ $check_secrets == 1 ]]; then export VANYX_EXAMPLE_DEBUG=1; fi
# The world's BLE devices are on its virtual radio, which the world's BlueZ stand-in carries on a bus of the
# world's own: the example's SDK finds it there as the system bus.
VANYX_APP_SECRET="$VANYX_APP_SECRET" VANYX_PASSWORD="$VANYX_DEMO_PASSWORD" VANYX_WIFI_PASSWORD="$VANYX_DEMO_WIFI_PASSWORD" \
  DBUS_SYSTEM_BUS_ADDRESS="$VANYX_DEMO_BLUEZ_BUS" \
  "$build_dir/examples/vanyx-example" --ble on --app-key "$VANYX_DEMO_APP_KEY" --resources "$VANYX_DEMO_RESOURCES" \
  --data "$work/data" --bundle-id "$VANYX_DEMO_BUNDLE_ID" --ca "$VANYX_DEMO_CA" \
  --resolve "$VANYX_DEMO_CLOUD_HOST" --country "$VANYX_DEMO_COUNTRY" --email "$VANYX_DEMO_EMAIL" \
  --mqtt-port "$VANYX_DEMO_MQTT_PORT" --lan-discovery-port "$VANYX_DEMO_LAN_DISCOVERY_PORT" \
  --lan-announce-port "$VANYX_DEMO_LAN_ANNOUNCE_PORT" --lan-device-port "$VANYX_DEMO_LAN_DEVICE_PORT" \
  --wifi-ssid "$VANYX_DEMO_WIFI_SSID" --smart-link-port "$VANYX_DEMO_SMART_LINK_PORT" 2>&1 | tee "$work/example.log" ||
  status=${PIPESTATUS[0]}
echo "[demo] the example ended with status $status"
if [[ $check_secrets == 1 ]]; then
  # The lines themselves are not shown: they hold the secrets.
  shown=$(grep -c -F -f "$work/secrets.txt" "$work/example.log" || true)
  if [[ -n "${VANYX_DEMO_KEEP_LOG:-}" ]]; then cp "$work/example.log" "$work/secrets.txt" "$VANYX_DEMO_KEEP_LOG/"; fi
  if [[ "$shown" != 0 ]]; then
    echo "[demo] $shown line(s) of the example's debug log show a secret of the run" >&2
    status=3
  else
    echo "[demo] the debug log ($(wc -l < "$work/example.log") lines) shows none of the run's $(wc -l < "$work/secrets.txt") secrets"
  fi
fi

# The world logs what its devices received until it stops.
stop_world
show_world
exit "$status"
