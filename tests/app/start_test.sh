#!/usr/bin/env bash
# Starts a copy of the program once per settings file and expects a clean
# start: exit 0 and the one status line, whatever the file holds.
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {
  local name=$1 content=$2
  rm -rf "$work/app" && mkdir -p "$work/app/data"
  cp "$exe" "$work/app/brisquel"
  [ -n "$content" ] && printf '%s' "$content" > "$work/app/data/settings.json"
  out=$(cd "$work/app" && HOME="$work" ./brisquel 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || ! grep -q '^Brisquel ' <<<"$out"; then
    echo "FAIL ($name): exit $rc: $out"
    fail=1
  fi
}
check "no settings file" ""
check "damaged file" '{"lang": "ko", "site":'
check "keys of the wrong type" '{"lang": null, "site": 5, "game": ["bj"], "chrome_path": 7}'
check "a list, not an object" '[1, 2, 3]'
check "korean text" '{"lang": "ko", "site": "stake", "game": "baccarat", "memo": "한글"}'
exit $fail
