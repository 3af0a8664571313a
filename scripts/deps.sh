#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the testbed need. Safe to run again:
# only packages that are missing are installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-19 libclang-rt-19-dev pkg-config openssl
  libssl-dev libmbedtls-dev zlib1g-dev nlohmann-json3-dev libcurl4-openssl-dev
  libasio-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  mosquitto libmosquitto-dev mold python3
  # The BlueZ backend speaks D-Bus through sd-bus; its tests run a private bus of their own.
  libsystemd-dev dbus-daemon
  # The keyring keychain speaks to the Secret Service through libsecret.
  libsecret-1-dev
  # The test doubles of the host services: NetworkManager (python3-dbusmock's template, run by Debian's
  # python3), the real gnome-keyring-daemon, secret-tool to read the keyring independently, and the D-Bus
  # interface descriptions of NetworkManager and GeoClue the backends and stand-ins are written from.
  python3-dbusmock gnome-keyring libsecret-tools network-manager-dev geoclue-2.0
)
optional=(ccache)
# The opt-in fuzz run (VANYX_RUN_FUZZ=1, scripts/fuzz.sh) needs clang-19 and its libFuzzer runtime
# (libclang-rt-19-dev), listed above, and python3 for the seeds.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for p in "${optional[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    apt-cache show "$p" >/dev/null 2>&1 && missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
