#!/usr/bin/env bash
# Starts a copy of the program once per settings file and expects a clean
# start: exit 0 and the one status line, whatever the file holds. Then two
# copies on one data folder.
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

# One program per data folder: a second start while the first runs says so,
# exits 0 and leaves every file of the folder as it was; once the first is
# killed, a new start takes the folder.
folder_state() { (cd "$work/app/data" && find . -print0 | sort -z | xargs -0 sha256sum 2>/dev/null; find . | sort); }
rm -rf "$work/app" && mkdir -p "$work/app/data"
cp "$exe" "$work/app/brisquel"
printf '%s' '{"lang": "ko"}' > "$work/app/data/settings.json"
mkfifo "$work/stdin"
(cd "$work/app" && HOME="$work" exec ./brisquel --stay < "$work/stdin" > "$work/first.out" 2>&1) &
first=$!
exec 3> "$work/stdin"  # holds the first copy open until killed
for _ in $(seq 200); do grep -q '^Brisquel ' "$work/first.out" 2>/dev/null && break; sleep 0.05; done
if ! grep -q '^Brisquel ' "$work/first.out"; then
  echo "FAIL (first copy): did not start: $(cat "$work/first.out")"
  fail=1
fi
before=$(folder_state)
out=$(cd "$work/app" && HOME="$work" timeout 20 ./brisquel 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ "$(wc -l <<<"$out")" -ne 1 ] || ! grep -q "^Brisquel is already running from .*data" <<<"$out"; then
  echo "FAIL (second copy): exit $rc: $out"
  fail=1
fi
if [ "$before" != "$(folder_state)" ]; then
  echo "FAIL (second copy): the data folder changed"
  fail=1
fi
kill -9 "$first"
wait "$first" 2>/dev/null
exec 3>&-
out=$(cd "$work/app" && HOME="$work" timeout 20 ./brisquel 2>&1)
rc=$?
if [ $rc -ne 0 ] || ! grep -q '^Brisquel [0-9]' <<<"$out"; then
  echo "FAIL (start after the first was killed): exit $rc: $out"
  fail=1
fi
exit $fail
