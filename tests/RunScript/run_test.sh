#!/usr/bin/env bash
# Runs "./run -game" with no X display, as on a fresh machine: it must end
# by itself within a minute with status 0, having found the dialog's
# caption, and leave a screenshot that is not blank.
set -u
root=$1
build=$2
shot=$build/screenshot.png
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Programs of earlier tests in the prefix end first: the run starts as it
# would for a user, with no Wine of the build running.
timeout 30 env WINEPREFIX="$build/wineprefix" wineserver -w || true

env -u DISPLAY -u XAUTHORITY timeout --kill-after=5 60 "$root/run" -game >"$log" 2>&1
status=$?
cat "$log"
[ $status -ne 124 ] && [ $status -ne 137 ] || fail "./run did not end within a minute"
[ $status -eq 0 ] || fail "./run ended with status $status"
grep -qF 'run: dialog "Corvane : Skarnfall" shown' "$log" || fail "the dialog's caption was not found"
[ -s "$shot" ] || fail "no screenshot at $shot"
colours=$(identify -format '%k' "$shot") || fail "the screenshot cannot be read"
[ "$colours" -gt 16 ] || fail "the screenshot is blank ($colours colours)"
echo "run_script: ended with status 0; screenshot of $colours colours"
