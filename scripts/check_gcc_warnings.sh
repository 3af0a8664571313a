#!/usr/bin/env bash
# The release build must stay quiet with g++ 12, Debian 12's default compiler, which the quick start uses:
# the library, and the tests, the testbed and the benchmarks a whole-tree build compiles with it. A whole
# optimised g++ build does not fit CI's two cores next to the test build, so this compiles, as the release
# build does (-O3, -Wall -Wextra), only the files where g++ 12 once warned, with -Werror: those are where its
# warnings come back. A new warning elsewhere shows in a release build: add its file here once it is mended
# or silenced at its line.
#
#   scripts/check_gcc_warnings.sh        # about 40 s on two cores; skipped (status 0) without g++-12
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=${VANYX_GCC_CHECK_CXX:-g++-12}
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "gcc warning check: $compiler is not installed, nothing checked"
  exit 0
fi

# Compiled as the release build does (-O3): the middle-end warnings (-Warray-bounds, -Wstringop-*,
# -Wformat-truncation, -Wfree-nonheap-object) need the optimiser.
optimised=(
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
  bench/beacon_receiver_bench.cpp
  testbed/ble/vendor_mesh/vendor_mesh_node_cipher.cpp
)
# Syntax only: the front end's warnings (-Wdangling-else, -Wmissing-field-initializers) come without the
# optimiser, in a fraction of an optimised compile of a test file.
front_end=(
  tests/ble/wifi_pairing/ble_wifi_activator_test.cpp
  tests/beacon/beacon_pairing_test.cpp
  tests/mesh/sig/mesh_pairing_front_test.cpp
  tests/pairing/pairing_demo_ez_plug_test.cpp
)
# The release build's flags (cmake/Warnings.cmake, cmake/Dependencies.cmake), with the include folders and
# settings of the tests, the testbed and the benchmarks.
read -r -a deps <<< "$(pkg-config --cflags libsecret-1)"
flags=(-std=c++20 -O3 -DNDEBUG -fPIC -Wall -Wextra -Wno-unused-parameter -Werror
       -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DFMT_SHARED -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT
       -DCPPHTTPLIB_BROTLI_SUPPORT -DGTEST_HAS_PTHREAD=1 -DVANYX_TESTBED_DIR=\"testbed\" -Isrc -I. -Itests
       "${deps[@]}")
jobs=${VANYX_JOBS:-$(nproc 2>/dev/null || echo 2)}
failed=0
compile_quietly() {
  local mode=$1; shift
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c '"$0" "$@" -o /dev/null {} || { echo "gcc warning check: {} does not compile quietly" >&2; exit 255; }' \
    "$compiler" "${flags[@]}" "$mode" || failed=1
}
compile_quietly -c "${optimised[@]}"
compile_quietly -fsyntax-only "${front_end[@]}"
if ((failed)); then exit 1; fi
echo "gcc warning check: $((${#optimised[@]} + ${#front_end[@]})) files compile quietly with $compiler at -O3"
