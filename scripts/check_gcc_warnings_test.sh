#!/usr/bin/env bash
# Checks the gcc warning check: in a scratch worktree of HEAD, puts back each warning g++ 12 once gave at its
# line (an optional read past its check, a snprintf that may truncate, a missing field initializer, libstdc++'s
# inlined copies into a brace-built vector or before a literal) as an uncommitted change, and runs the check
# as the test command does, with HEAD as the last recorded pass: every one of those files must be named.
#
#   scripts/check_gcc_warnings_test.sh      # a few minutes of compiling on two cores; needs g++-12
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v "${VANYX_GCC_CHECK_CXX:-g++-12}" >/dev/null 2>&1; then
  echo "gcc warning check test: ${VANYX_GCC_CHECK_CXX:-g++-12} is not installed, nothing checked"
  exit 0
fi
scratch=$(mktemp -d)
trap 'git worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
git worktree add -q --detach "$scratch/tree" HEAD
cd "$scratch/tree"
git rev-parse HEAD > scripts/gcc_warnings_base

# put_back FILE OLD NEW: the mended text OLD becomes NEW again.
expected=()
put_back() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if old not in text:
    sys.exit(f"{path}: the mended text is not there any more: {old!r}")
open(path, "w").write(text.replace(old, new, 1))
EOF
  expected+=("$1")
}
put_back src/mesh/vendor/smart_ble_mesh_device.cpp \
  'fmt::format("{}", nodeAddress)' 'fmt::format("{}", *address)'
put_back bench/beacon_stranger_bench.cpp \
  'static_cast<unsigned>(d) & 0xffffffu);' 'static_cast<unsigned>(d));'
put_back tests/ble/session/ble_local_activation_test.cpp \
  'kBleAttWriteNotPermitted, {}}' 'kBleAttWriteNotPermitted}'
put_back bench/lan_service_bench.cpp \
  'sub->setNodeId(std::string("n").append(std::to_string(i)));' 'sub->setNodeId("n" + std::to_string(i));'
put_back bench/device_scale_bench.cpp \
  'return std::string("n").append(std::to_string(i % kSubDevicesPerGateway));' \
  'return "n" + std::to_string(i % kSubDevicesPerGateway);'
put_back bench/cloud_api_bench.cpp \
  'query.append(query.empty() ? "?" : "&").append(VanyxSmartCore::percentEncode(name)).append("=");
    query.append(VanyxSmartCore::percentEncode(value));' \
  'query += (query.empty() ? "?" : "&") + VanyxSmartCore::percentEncode(name) + "=" + VanyxSmartCore::percentEncode(value);'
put_back bench/lan_bench.cpp \
  'Bytes out(4 + plain.size(), 0);
  std::copy(plain.begin(), plain.end(), out.begin() + 4);' \
  'Bytes out{0, 0, 0, 0};
  out.insert(out.end(), plain.begin(), plain.end());'
put_back bench/ble_transfer_bench.cpp \
  'Bytes oneFrame(2 + payload.size(), 0x00);
  std::copy(payload.begin(), payload.end(), oneFrame.begin() + 2);' \
  'Bytes oneFrame{0x00, 0x00};
  oneFrame.insert(oneFrame.end(), payload.begin(), payload.end());'

status=0
python3 scripts/check_gcc_warnings.py > "$scratch/check.log" 2>&1 || status=$?
missed=()
for file in "${expected[@]}"; do
  grep -q "^\[gcc-check\] warns: $file " "$scratch/check.log" || missed+=("$file")
done
if [[ $status == 0 || ${#missed[@]} -gt 0 ]]; then
  grep '^\[gcc-check\]' "$scratch/check.log"
  echo "gcc warning check test: FAILED (check exit $status; not named: ${missed[*]:-none})"
  exit 1
fi
echo "gcc warning check test: the check names all ${#expected[@]} warnings put back"
