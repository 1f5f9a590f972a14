#!/usr/bin/env bash
# Starts a copy of the program once per settings file and expects a clean
# start: exit 0 and the one status line, whatever the file holds. Then two
# copies on one data folder, and a new copy beside an older one. The copies
# sit two levels below a fresh folder: a start looks at its parent and
# grandparent for older copies, and finds only what is put there.
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {
  local name=$1 content=$2
  rm -rf "$work/dl/app" && mkdir -p "$work/dl/app/data"
  cp "$exe" "$work/dl/app/brisquel"
  [ -n "$content" ] && printf '%s' "$content" > "$work/dl/app/data/settings.json"
  out=$(cd "$work/dl/app" && HOME="$work" ./brisquel 2>&1)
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
folder_state() { (cd "$work/dl/app/data" && find . -print0 | sort -z | xargs -0 sha256sum 2>/dev/null; find . | sort); }
rm -rf "$work/dl/app" && mkdir -p "$work/dl/app/data"
cp "$exe" "$work/dl/app/brisquel"
printf '%s' '{"lang": "ko"}' > "$work/dl/app/data/settings.json"
mkfifo "$work/stdin"
(cd "$work/dl/app" && HOME="$work" exec ./brisquel --stay < "$work/stdin" > "$work/first.out" 2>&1) &
first=$!
exec 3> "$work/stdin"  # holds the first copy open until killed
for _ in $(seq 200); do grep -q '^Brisquel ' "$work/first.out" 2>/dev/null && break; sleep 0.05; done
if ! grep -q '^Brisquel ' "$work/first.out"; then
  echo "FAIL (first copy): did not start: $(cat "$work/first.out")"
  fail=1
fi
before=$(folder_state)
out=$(cd "$work/dl/app" && HOME="$work" timeout 20 ./brisquel 2>&1)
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
out=$(cd "$work/dl/app" && HOME="$work" timeout 20 ./brisquel 2>&1)
rc=$?
if [ $rc -ne 0 ] || ! grep -q '^Brisquel [0-9]' <<<"$out"; then
  echo "FAIL (start after the first was killed): exit $rc: $out"
  fail=1
fi

# A new copy unpacked next to an older one takes over its settings at its
# first start, and only then.
mkdir -p "$work/dl/brisquel-old/data" "$work/dl/brisquel-new"
printf '%s' '{"lang": "en", "memo": "older copy"}' > "$work/dl/brisquel-old/data/settings.json"
cp "$exe" "$work/dl/brisquel-new/brisquel"
out=$(cd "$work/dl/brisquel-new" && HOME="$work" timeout 20 ./brisquel 2>&1)
if ! cmp -s "$work/dl/brisquel-old/data/settings.json" "$work/dl/brisquel-new/data/settings.json"; then
  echo "FAIL (older copy): settings not adopted: $out"
  fail=1
fi
exit $fail
