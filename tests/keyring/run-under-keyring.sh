#!/bin/sh
# Runs a test binary against a real Secret Service, or without one, in a throw-away session:
#   run-under-keyring.sh with-keyring|without-keyring|without-bus <binary> [args...]
# with-keyring:    a private D-Bus session with gnome-keyring's secret service, unlocked;
# without-keyring: a private D-Bus session that cannot start any service (no secret service);
# without-bus:     no D-Bus session bus at all.
# HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR (0700) are temporary.
set -eu
mode=$1
shift

root=$(mktemp -d "${TMPDIR:-/tmp}/tidewisp-keyring.XXXXXX")
cleanup() {
  # The keyring daemon ends with its session bus; should one of ours outlive it, end it (ours
  # are the ones whose runtime directory is this run's).
  for pid in $(ps -eo pid=,comm= | awk '$2 == "gnome-keyring-d" { print $1 }'); do
    if grep -qz "^XDG_RUNTIME_DIR=$root/runtime\$" "/proc/$pid/environ" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$root"
}
trap cleanup EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache"
mkdir -m 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK || true

status=0
case $mode in
  with-keyring)
    password="pw-$$-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
    dbus-run-session -- sh -c '
      printf %s "$0" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$@"' "$password" "$@" || status=$?
    ;;
  without-keyring)
    cat > "$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$root/session.conf" -- "$@" || status=$?
    ;;
  without-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$root/runtime/no-such-bus" "$@" || status=$?
    ;;
  *)
    echo "usage: $0 with-keyring|without-keyring|without-bus <binary> [args...]" >&2
    exit 2
    ;;
esac
exit "$status"
