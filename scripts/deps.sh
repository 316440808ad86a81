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

# The Debian packages each kind of work needs, named once for every script:
# `need_packages $(quarv_packages build test)`.
quarv_packages() {
  local group
  for group in "$@"; do
    case $group in
      # both programs, from source
      build) echo cmake make g++ libpng-dev libdeflate-dev libcli11-dev nlohmann-json3-dev libstb-dev ;;
      # the suite, its sanitizers and fuzzer, the style and function-size checks, the file systems it mounts,
      # other programs' readers of the images (Pillow for the decoder's
      # pixels, Godot 3 under a virtual display for which DDS headers a game
      # engine opens), the system's Chromium for the gallery's page
      test) echo libgtest-dev clang clang-format clang-tidy libclang-rt-14-dev dosfstools exfatprogs exfat-fuse fusefat fuse3 \
        python3-pil godot3 xvfb xauth chromium nodejs ;;
      # the README's farm recipes, through GNU parallel
      farm) echo parallel python3 findutils ;;
      # the Windows cross build, and what runs its tests
      windows) echo g++-mingw-w64-x86-64 libz-mingw-w64-dev ;;
      windows-test) echo wine64 googletest locales ;;
      # the packages, and what tests them from what they install
      package) echo dpkg-dev file gzip ;;
      package-test) echo man-db groff-base bash-completion python3 wine64 ;;
      # the benchmark; libsquish is the encoder's yardstick only
      bench) echo libbenchmark-dev imagemagick rsync libsquish-dev ;;
      *) echo "quarv_packages: no group $group" >&2; return 1 ;;
    esac
  done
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
