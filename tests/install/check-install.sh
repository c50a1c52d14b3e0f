#!/usr/bin/env bash
# The kit as a studio gets it, never installed into this system: the .tar.gz
# unpacked anywhere, and the Debian packages checked by lintian, unpacked
# into a scratch root (dpkg-deb -x) with their dependencies resolved by apt's
# simulation. In each, the example game is built from the unpacked files,
# with pkg-config and with the CMake package, and run against the unpacked
# program with the build tree out of sight.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command with the build tree hidden (a private mount namespace; as
# root only), so that nothing unpacked can lean on it.
hidden_build() {
  if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
    unshare --mount sh -c 'mount -t tmpfs tmpfs "$1" && shift && exec "$@"' sh "$build" "$@"
  else
    "$@"
  fi
}

# run_game GAME PAGE PROGRAM LIBDIR: the example against the program, and
# what the page and the game said to each other.
run_game() {
  local out
  out=$(hidden_build env LD_LIBRARY_PATH="$4" timeout 60 "$1" "file://$2#once" "$3")
  echo "$out" | sed 's/^/  game: /'
  grep -qx "text hello from the page" <<<"$out"
  grep -qx "text reply 200 game says: ping" <<<"$out"
  grep -qx "notice 202" <<<"$out"
  grep -q "^skylume ended (code 0, signal 0)" <<<"$out"
}

# check PREFIX: builds share/skylume/examples under PREFIX both ways and runs
# each against PREFIX's program.
check() {
  local prefix=$1 pc libdir programdir examples=$1/share/skylume/examples
  pc=$(dirname "$(find "$prefix" -name skylume-host.pc)")
  libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir skylume-host)
  programdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=programdir skylume-host)
  [ -x "$programdir/skylume" ]
  echo " with pkg-config"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/game-pc" "$examples/minimal-game.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs skylume-host skylume-chanlink-server x11)
  run_game "$work/game-pc" "$examples/minimal-game.html" "$programdir/skylume" "$libdir"
  echo " with the CMake package"
  rm -rf "$work/game-cmake"
  cmake -S "$examples" -B "$work/game-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$work/game-cmake" >/dev/null
  run_game "$work/game-cmake/minimal-game" "$examples/minimal-game.html" "$programdir/skylume" \
    "$libdir"
}

echo "packages"
(cd "$build" && cpack -B "$work/pkg" >/dev/null)
shopt -s nullglob
debs=("$work"/pkg/*.deb)
ddebs=("$work"/pkg/*.ddeb)
tgz=("$work"/pkg/*.tar.gz)
[ ${#debs[@]} = 3 ] && [ ${#ddebs[@]} = 2 ] && [ ${#tgz[@]} = 1 ]

echo "the .tar.gz, unpacked anywhere"
mkdir "$work/tgz"
tar -xzf "${tgz[0]}" -C "$work/tgz"
tree=$(find "$work/tgz" -mindepth 1 -maxdepth 1 -type d)
[ -L "$tree/bin/skylume" ] && [ -x "$tree/bin/skylume" ]
check "$tree"

echo "lintian"
command -v lintian >/dev/null || { echo "lintian is not installed (./run deps)"; exit 1; }
linted=0
lintian --tag-display-limit 0 --fail-on error "${debs[@]}" "${ddebs[@]}" >"$work/lintian.log" 2>&1 ||
  linted=$?
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/  /' || true
[ "$linted" = 0 ]

echo "the .debs in a scratch root"
root=$work/root
ours=()
for deb in "${debs[@]}" "${ddebs[@]}"; do
  dpkg-deb -x "$deb" "$root"
  ours+=("$(dpkg-deb -f "$deb" Package)")
done
# Every dependency on another package resolves from this system's sources,
# as a simulation: nothing is installed and no lock is taken.
needs=()
for deb in "${debs[@]}" "${ddebs[@]}"; do
  while IFS= read -r dep; do
    dep=$(sed 's/^ *//' <<<"$dep")
    name=${dep%% *}
    [ -n "$dep" ] && ! printf '%s\n' "${ours[@]}" | grep -qx "$name" && needs+=("$dep")
  done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n')
done
apt-get -o Debug::NoLocking=1 satisfy -s "${needs[@]}" >"$work/apt.log" 2>&1 ||
  { sed 's/^/  apt: /' "$work/apt.log"; exit 1; }
# Stripped, with each binary's debug symbols under its build id.
multiarch=$(find "$root/usr/lib" -mindepth 1 -maxdepth 1 -type d -name '*-linux-*')
for binary in "$multiarch/skylume/skylume" "$multiarch/libskylume-host.so.1"; do
  file -L "$binary" | grep -q ", stripped"
  id=$(readelf -n "$binary" | sed -n 's/.*Build ID: //p')
  [ -f "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]
done
check "$root/usr"
echo "the packages work"
