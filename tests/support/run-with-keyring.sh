#!/usr/bin/env bash
# Runs a test program against a real Secret Service (gnome-keyring) on a private
# session bus, in a throw-away home, with no display: nothing of the caller's
# desktop session is touched, and it works as root in CI.
#
# usage: run-with-keyring.sh FIXTURE PROGRAM [ARGS...]
#   unlocked     an unlocked login keyring
#   locked       PROGRAM runs twice: first against an unlocked login keyring
#                (QV_KEYRING_FIXTURE=seed), then against the same keyring
#                started locked, with no way to unlock it
#   nobus        no session bus at the address given
#   nobus-unset  no session bus address at all (no runtime-dir bus, no X)
#   noservice    a session bus on which nothing provides the Secret Service
# PROGRAM sees the fixture's name in QV_KEYRING_FIXTURE. In the last three,
# QV_KEYRING_LATER_BUS is the address of a working keyring bus.
#
# PROGRAM is a GoogleTest program. The run fails when the fixture cannot be
# built (a tool missing, the daemon not starting) or when no test passed in it;
# it exits 77 (a skip, for ctest's SKIP_RETURN_CODE) when a test skipped, other
# than one of the locked fixture's two runs passing over the other's tests.
set -euo pipefail

readonly password="qv-keyring-test-password"
self=$(readlink -f "$0")

# Inside a private bus: start the keyring daemon, wait until it owns its name,
# then run the rest of the command line.
if [ "${1-}" = --in-session ]; then
  how=$2
  shift 2
  log="$XDG_RUNTIME_DIR/keyring-daemon.log"
  if [ "$how" = unlock ]; then
    printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$log"
  else
    gnome-keyring-daemon --start --components=secrets </dev/null >/dev/null 2>"$log"
  fi
  if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
    echo "$0: gnome-keyring-daemon did not come up" >&2
    cat "$log" >&2
    exit 1
  fi
  exec "$@"
fi

if [ $# -lt 2 ]; then
  echo "usage: $0 unlocked|locked|nobus|nobus-unset|noservice PROGRAM [ARGS...]" >&2
  exit 2
fi
fixture=$1
shift

for tool in dbus-run-session dbus-daemon gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing, so the $fixture fixture cannot be built" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run1" "$work/run2" "$work/empty-run"
chmod 700 "$work"/run1 "$work"/run2 "$work"/empty-run

unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export HOME="$work/home"
export XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run1"

# dbus-daemon as root cannot raise its fd limit and says so; that line is noise.
# The program's output is also kept, to be judged at the end.
in_bus() { dbus-run-session "$@" 2> >(grep -v 'Failed to set fd limit' >&2) | tee -a "$work/output"; }

case $fixture in
  unlocked)
    QV_KEYRING_FIXTURE=unlocked in_bus -- "$self" --in-session unlock "$@"
    ;;
  locked)
    QV_KEYRING_FIXTURE=seed in_bus -- "$self" --in-session unlock "$@"
    # A fresh runtime folder, so the new daemon never meets the old one.
    XDG_RUNTIME_DIR="$work/run2" QV_KEYRING_FIXTURE=locked in_bus -- "$self" --in-session start "$@"
    ;;
  nobus)
    in_bus -- "$self" --in-session unlock sh -c \
      'QV_KEYRING_LATER_BUS=$DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS="unix:path=$0/no-such-bus" \
         QV_KEYRING_FIXTURE=nobus exec "$@"' "$work" "$@"
    ;;
  nobus-unset)
    in_bus -- "$self" --in-session unlock sh -c \
      'export QV_KEYRING_LATER_BUS=$DBUS_SESSION_BUS_ADDRESS; unset DBUS_SESSION_BUS_ADDRESS;
       XDG_RUNTIME_DIR="$0/empty-run" QV_KEYRING_FIXTURE=nobus-unset exec "$@"' "$work" "$@"
    ;;
  noservice)
    cat >"$work/noservice.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    in_bus -- "$self" --in-session unlock sh -c \
      'QV_KEYRING_LATER_BUS=$DBUS_SESSION_BUS_ADDRESS QV_KEYRING_FIXTURE=noservice \
         exec dbus-run-session --config-file="$0/noservice.conf" -- "$@"' "$work" "$@"
    ;;
  *)
    echo "$0: unknown fixture '$fixture'" >&2
    exit 2
    ;;
esac

# Judge what ran. The locked fixture's runs pass over each other's tests.
passed=$(grep -c '^\[       OK \] ' "$work/output" || true)
skipped=$(grep -cE '^\[  SKIPPED \] .* \([0-9]+ ms\)$' "$work/output" || true)
expected=0
[ "$fixture" = locked ] && expected=$(grep -cxE 'needs run-with-keyring\.sh (seed|locked)' "$work/output" || true)
if [ "$passed" -eq 0 ]; then
  echo "$0: no test passed in the $fixture fixture" >&2
  exit 1
fi
if [ "$((skipped - expected))" -gt 0 ]; then
  echo "$0: $((skipped - expected)) test(s) skipped in the $fixture fixture" >&2
  exit 77
fi
