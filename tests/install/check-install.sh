#!/usr/bin/env bash
# The installed tree as a studio gets it: installed into a fresh prefix and
# moved elsewhere, the example game built there with pkg-config and run
# against the installed program with the build tree out of sight; then the
# same with the .deb installed by dpkg (as root; removed again afterwards).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
installed_deb=""
cleanup() {
  if [ -n "$installed_deb" ]; then dpkg -P skylume >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a command with the build tree hidden (a private mount namespace; as
# root only), so that nothing installed can lean on it.
hidden_build() {
  if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
    unshare --mount sh -c 'mount -t tmpfs tmpfs "$1" && shift && exec "$@"' sh "$build" "$@"
  else
    "$@"
  fi
}

# check ROOT PCDIR: build the example from ROOT/share and run it.
check() {
  local root=$1 pcdir=$2 flags libdir programdir out
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs skylume-host skylume-chanlink-server x11)
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir skylume-host)
  programdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=programdir skylume-host)
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Wextra -Werror -o "$work/game" "$root/share/skylume/examples/minimal-game.c" $flags
  out=$(hidden_build env LD_LIBRARY_PATH="$libdir" timeout 60 "$work/game" \
          "file://$root/share/skylume/examples/minimal-game.html#once" "$programdir/skylume")
  echo "$out" | sed 's/^/  game: /'
  grep -qx "text hello from the page" <<<"$out"
  grep -qx "text reply 200 game says: ping" <<<"$out"
  grep -qx "notice 202" <<<"$out"
  grep -q "^skylume ended (code 0, signal 0)" <<<"$out"
}

echo "install into a fresh prefix, then move it"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/tree"
tree=$work/tree
[ -L "$tree/bin/skylume" ] && [ -x "$tree/bin/skylume" ]
pc=$(find "$tree" -name skylume-host.pc)
check "$tree" "$(dirname "$pc")"
echo "the moved tree works"

if [ "$(id -u)" != 0 ] || ! command -v dpkg >/dev/null || [ "${SKYLUME_TEST_DEB:-1}" = 0 ]; then
  echo "the .deb check needs root and dpkg: skipped"
  exit 0
fi
if dpkg-query -W -f='${Status}' skylume 2>/dev/null | grep -q "ok installed"; then
  echo "a skylume package is installed already; the .deb check leaves it alone"
  exit 0
fi
echo "package, install with dpkg, run, purge"
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -f "$deb" Depends | grep -q "libwebkit2gtk-4.1"
for attempt in 1 2 3 4 5 6; do
  if dpkg -i "$deb" >/dev/null 2>&1; then installed_deb=$deb; break; fi
  sleep 10  # another dpkg may hold the lock
done
[ -n "$installed_deb" ]
check /usr "$(dirname "$(dpkg -L skylume | grep '/skylume-host.pc$')")"
dpkg -P skylume >/dev/null
installed_deb=""
echo "the .deb works"
