#!/usr/bin/env bash
# Starts the real program offscreen once per settings file; it closes its
# window after the first render and must end with exit 0 and its one status
# line, whatever the file holds. Then two copies on one data folder, and a
# new copy beside an older one. The copies sit two levels below a fresh
# folder: a start looks at its parent and grandparent for older copies, and
# finds only what is put there.
set -u
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
fail=0
check() {
  local name=$1 content=$2
  rm -rf "$work/dl/app" && mkdir -p "$work/dl/app/data"
  cp "$exe" "$work/dl/app/brisquel"
  [ -n "$content" ] && printf '%s' "$content" > "$work/dl/app/data/settings.json"
  out=$(cd "$work/dl/app" && HOME="$work" BRISQUEL_QUIT_AFTER_RENDER=1 timeout 60 ./brisquel 2>"$work/stderr")
  rc=$?
  if [ $rc -ne 0 ] || ! grep -q '^Brisquel ' <<<"$out"; then
    echo "FAIL ($name): exit $rc: $out $(cat "$work/stderr")"
    fail=1
  fi
  # The window's first start migrates the scale and saves before it shows.
  if ! grep -q '"ui_scale_v3": true' "$work/dl/app/data/settings.json" 2>/dev/null; then
    echo "FAIL ($name): settings.json lacks the scale migration: $(cat "$work/dl/app/data/settings.json" 2>&1)"
    fail=1
  fi
}
check "no settings file" ""
check "damaged file" '{"lang": "ko", "site":'
check "keys of the wrong type" '{"lang": null, "site": 5, "game": ["bj"], "chrome_path": 7, "ui_scale": "x", "win_geom": 5}'
check "a list, not an object" '[1, 2, 3]'
check "korean text" '{"lang": "ko", "site": "stake", "game": "baccarat", "memo": "한글"}'
check "bad geometry and scale" '{"lang": "en", "ui_scale": 999, "ui_scale_v3": true, "win_geom": "500x600+-20+40"}'
check "a language without a table" '{"lang": "xx"}'

# One program per data folder: a second start while the first runs says so
# (a message box, and one line on the standard output), exits 0 and leaves
# every file of the folder as it was; once the first is killed, a new start
# takes the folder.
folder_state() { (cd "$work/dl/app/data" && find . -print0 | sort -z | xargs -0 sha256sum 2>/dev/null; find . | sort); }
rm -rf "$work/dl/app" && mkdir -p "$work/dl/app/data"
cp "$exe" "$work/dl/app/brisquel"
printf '%s' '{"lang": "ko"}' > "$work/dl/app/data/settings.json"
(cd "$work/dl/app" && HOME="$work" exec ./brisquel > "$work/first.out" 2>/dev/null) &
first=$!
for _ in $(seq 400); do grep -q '^Brisquel ' "$work/first.out" 2>/dev/null && break; sleep 0.05; done
if ! grep -q '^Brisquel ' "$work/first.out"; then
  echo "FAIL (first copy): did not start: $(cat "$work/first.out")"
  fail=1
fi
# The first copy's window saves its migrated settings before it shows; a
# loaded machine can take a while to get there.
for _ in $(seq 400); do grep -q '"ui_scale_v3": true' "$work/dl/app/data/settings.json" 2>/dev/null && break; sleep 0.05; done
sleep 0.5
before=$(folder_state)
out=$(cd "$work/dl/app" && HOME="$work" BRISQUEL_QUIT_AFTER_RENDER=1 timeout 20 ./brisquel 2>/dev/null)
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
out=$(cd "$work/dl/app" && HOME="$work" BRISQUEL_QUIT_AFTER_RENDER=1 timeout 60 ./brisquel 2>/dev/null)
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
out=$(cd "$work/dl/brisquel-new" && HOME="$work" BRISQUEL_QUIT_AFTER_RENDER=1 timeout 60 ./brisquel 2>&1)
if ! grep -q '"memo": "older copy"' "$work/dl/brisquel-new/data/settings.json" 2>/dev/null; then
  echo "FAIL (older copy): settings not adopted: $out"
  fail=1
fi
exit $fail
