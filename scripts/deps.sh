# Sourced by the scripts: the few steps they share.

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# Installs Debian packages that are missing, and only those, so a machine that
# has everything is never touched.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -qq >&2
  # Through env, because sudo does not pass the caller's environment on.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Runs a build step quietly, showing its output only when it fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Commands to run when the script ends, however it ends, in the order added.
quarv_at_exit=()
at_exit() {
  quarv_at_exit+=("$1")
  trap 'for quarv_step in "${quarv_at_exit[@]}"; do eval "$quarv_step"; done' EXIT
}

# Wine for the Windows programs: one throw-away prefix under build/ that the
# first start creates (some seconds) and every later start reuses, no debug
# chatter, and nothing of wine left running once the script ends.
quarv_wine=/usr/lib/wine/wine64
quarv_wineserver=/usr/lib/wine/wineserver64
use_wine() {
  mkdir -p "$(dirname "$1")"
  export WINEPREFIX="$1" WINEDEBUG=-all
  "$quarv_wine" wineboot --init >/dev/null 2>&1 || true
  at_exit '"$quarv_wineserver" -k >/dev/null 2>&1 || true'
}
