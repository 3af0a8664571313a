#!/usr/bin/env bash
# Outside JSON is read only through vanyxsdk_objectFromJSONString (foundation/json.cpp), which bounds its
# depth and size before a value is built: any other call of the JSON library's readers under src/ fails
# this check. With a directory argument it checks that tree instead (the fixture below uses that).
set -euo pipefail
cd "$(dirname "$0")/.."

readers='\b(Value|json|basic_json<[^>]*>)::(parse|sax_parse|accept|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)\b|"_json\b'

check_tree() {
  grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' "$readers" "$1" | grep -v "^$1/foundation/json.cpp:" || true
}

if [[ $# -gt 0 ]]; then
  found=$(check_tree "$1")
  [[ -z $found ]] || { echo "$found"; exit 1; }
  exit 0
fi

# The check itself must catch a direct parse and pass the helper's own file.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/foundation" "$fixture/lan"
printf 'Value v = Value::parse(text, nullptr, false);\n' > "$fixture/foundation/json.cpp"
printf 'auto v = vanyxsdk_objectFromJSONString(text);\n' > "$fixture/lan/ok.cpp"
./scripts/check_json_parse.sh "$fixture" || { echo "json parse check refused the helper itself"; exit 1; }
printf 'const Value answer = Value::parse(body.begin(), body.end(), nullptr, false);\n' > "$fixture/lan/bad.cpp"
if ./scripts/check_json_parse.sh "$fixture" >/dev/null; then
  echo "json parse check accepted a direct parse"; exit 1
fi

if ! ./scripts/check_json_parse.sh src; then
  echo "JSON read without vanyxsdk_objectFromJSONString (foundation/json.h) above"; exit 1
fi
echo "json parse check: every read of JSON under src/ goes through the bounded helper"
