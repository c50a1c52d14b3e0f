#!/usr/bin/env bash
# The kit as a studio gets it, never installed into this system: the .tar.gz
# unpacked anywhere (and moved on from there), and the Debian packages
# checked by lintian, unpacked into a scratch root (dpkg-deb -x) with their
# dependencies resolved by apt's simulation. In each, every example game
# (minimal, SDL2, GLFW 3) is built from the unpacked files alone, with
# pkg-config and with the CMake package, and run against the unpacked
# program with the source and build trees out of sight.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Runs a command with the build and source trees hidden (a private mount
# namespace; as root only), so that nothing unpacked can lean on them.
hidden_trees() {
  if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
    unshare --mount sh -c 'mount -t tmpfs tmpfs "$1" && mount -t tmpfs tmpfs "$2" && shift 2 &&
      exec "$@"' sh "$build" "$source" "$@"
  else
    "$@"
  fi
}

# A page for the toolkit games, which serve no tunnel: two texts, then
# PostClientMsg(1), after which the program ends.
cat >"$work/toolkit.html" <<'PAGE'
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
PostClientString('hello from the page');
PostClientString('gr\u00fc\u00dfe \u2713');
PostClientMsg(1);
</script></body></html>
PAGE

# run_game GAME PAGE PROGRAM LIBDIR EXPECTED...: the example against the
# program; EXPECTED are lines its stdout must hold, and it must end by
# itself, with status 0, once the program has ended.
run_game() {
  local game=$1 page=$2 program=$3 libdir=$4 out status=0
  shift 4
  out=$(hidden_trees env LD_LIBRARY_PATH="$libdir" timeout 60 "$game" "file://$page" \
    "$program") || status=$?
  echo "$out" | sed 's/^/    game: /'
  [ "$status" = 0 ] || { echo "  $(basename "$game") ended with status $status"; return 1; }
  for line in "$@"; do
    grep -qxF "$line" <<<"$out" || { echo "  no line \"$line\""; return 1; }
  done
}

# run_examples DIR PROGRAM LIBDIR EXAMPLES: the three games built into DIR.
run_examples() {
  local dir=$1 program=$2 libdir=$3 examples=$4
  echo "  minimal-game"
  run_game "$dir/minimal-game" "$examples/minimal-game.html#once" "$program" "$libdir" \
    "text: hello from the page" "text: reply 200 game says: ping" "notice: 202"
  local toolkit
  for toolkit in sdl-game glfw-game; do
    echo "  $toolkit"
    run_game "$dir/$toolkit" "$work/toolkit.html" "$program" "$libdir" \
      "text: hello from the page" "text: grüße ✓" "notice: 200"
  done
}

# check PREFIX: builds share/skylume/examples under PREFIX both ways and runs
# each against PREFIX's program.
check() {
  local prefix pc libdir programdir examples flag path
  prefix=$(realpath "$1")
  examples=$prefix/share/skylume/examples
  pc=$(dirname "$(find "$prefix" -name skylume-host.pc)")
  local -a pkgconf=(env PKG_CONFIG_PATH="$pc" pkg-config)
  # The .pc files locate the tree from their own place, wherever it lies.
  [ "$(realpath "$("${pkgconf[@]}" --variable=prefix skylume-host)")" = "$prefix" ]
  for flag in $("${pkgconf[@]}" --cflags-only-I --libs-only-L skylume-host \
    skylume-chanlink-server); do
    path=$(realpath -m "${flag:2}")
    [[ $path == "$prefix"/* ]] || { echo "  $flag is outside $prefix"; return 1; }
  done
  libdir=$(realpath "$("${pkgconf[@]}" --variable=libdir skylume-host)")
  programdir=$(realpath "$("${pkgconf[@]}" --variable=programdir skylume-host)")
  [ -x "$programdir/skylume" ]
  echo " with pkg-config"
  local out=$work/game-pc
  rm -rf "$out" && mkdir "$out"
  local -a cc=(cc -std=c11 -Wall -Wextra -Wpedantic -Werror)
  # shellcheck disable=SC2046
  hidden_trees "${cc[@]}" -o "$out/minimal-game" "$examples/minimal-game.c" \
    $("${pkgconf[@]}" --cflags --libs skylume-host skylume-chanlink-server x11)
  # shellcheck disable=SC2046
  hidden_trees "${cc[@]}" -o "$out/sdl-game" "$examples/sdl-game.c" \
    $("${pkgconf[@]}" --cflags --libs skylume-host sdl2 x11)
  # shellcheck disable=SC2046
  hidden_trees "${cc[@]}" -o "$out/glfw-game" "$examples/glfw-game.c" \
    $("${pkgconf[@]}" --cflags --libs skylume-host glfw3 gl x11)
  run_examples "$out" "$programdir/skylume" "$libdir" "$examples"
  echo " with the CMake package"
  out=$work/game-cmake
  rm -rf "$out"
  hidden_trees cmake -S "$examples" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
  hidden_trees cmake --build "$out" >/dev/null
  run_examples "$out" "$programdir/skylume" "$libdir" "$examples"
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
echo "the same tree, moved elsewhere"
mkdir -p "$work/elsewhere/games"
mv "$tree" "$work/elsewhere/games/kit"
check "$work/elsewhere/games/kit"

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
