#!/usr/bin/env bash
# The release build must stay quiet with g++ 12, Debian 12's default compiler, which the quick start uses.
# A whole optimised g++ build does not fit CI's two cores next to the test build, so this compiles, as the
# release build does (-O3, -Wall -Wextra), only the files where g++ 12 once warned, with -Werror: those are
# where its middle-end warnings (-Warray-bounds, -Wstringop-*, -Wfree-nonheap-object) come back. A new warning
# elsewhere shows in a release build: add its file here once it is mended or silenced at its line.
#
#   scripts/check_gcc_warnings.sh        # about 40 s on two cores; skipped (status 0) without g++-12
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=${VANYX_GCC_CHECK_CXX:-g++-12}
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "gcc warning check: $compiler is not installed, nothing checked"
  exit 0
fi

files=(
  src/ble/manager/smart_ble_device.cpp
  src/ble/wifi_pairing/sub_devices/fitting_util.cpp
  src/ble/wifi_pairing/sub_devices/set_net_request_manager.cpp
  src/mesh/beacon/activator/mesh_advertising_peripheral_manager.cpp
  src/mesh/sig/mesh_state_manager.cpp
  src/mesh/sig_manager/ota/mesh_ota_packets.cpp
  src/mesh/sig_manager/ota/mesh_security_ota_service.cpp
  src/mesh/sig_manager/ota/provisioned_mesh_node_ota.cpp
  src/mesh/sig_manager/smart_sig_mesh_manager_batch.cpp
  src/mesh/vendor/activator/action/ble_mesh_login_action.cpp
)
# The library's own flags in a release build (cmake/Warnings.cmake, cmake/Dependencies.cmake).
read -r -a deps <<< "$(pkg-config --cflags libsecret-1)"
flags=(-std=c++20 -O3 -DNDEBUG -fPIC -Wall -Wextra -Wno-unused-parameter -Werror
       -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DFMT_SHARED -Isrc "${deps[@]}")
jobs=${VANYX_JOBS:-$(nproc 2>/dev/null || echo 2)}
failed=0
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c '"$0" "$@" -c {} -o /dev/null || { echo "gcc warning check: {} does not compile quietly" >&2; exit 255; }' \
  "$compiler" "${flags[@]}" || failed=1
if ((failed)); then exit 1; fi
echo "gcc warning check: ${#files[@]} files compile quietly with $compiler at -O3"
