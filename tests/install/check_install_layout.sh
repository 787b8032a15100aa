#!/bin/sh
# Installs the build into a scratch folder as a package would (prefix /usr)
# and checks the layout: exactly the programs, desktop entry, its empty
# mailcap file, metainfo, icons, manual pages and the packages' copyright
# files, nothing of the tests, benchmarks or the core library,
# and the names that tie them together (the entry's program and icon, the
# metainfo's entry) all present.
#   check_install_layout.sh CMAKE BUILD_DIR DESKTOP_ID MAN_SUFFIX
set -eu
cmake=$1
build=$2
id=$3
man_suffix=$4  # .gz when the pages are installed compressed

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null

actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
expected=$(
  {
    echo usr/bin/swathmend
    echo usr/bin/swathmend-cli
    echo "usr/share/applications/$id.desktop"
    echo "usr/lib/mime/packages/$id"
    echo usr/share/doc/swathmend/copyright
    echo usr/share/doc/swathmend-cli/copyright
    echo "usr/share/metainfo/$id.metainfo.xml"
    for size in 16 22 24 32 48 64 128 256; do
      echo "usr/share/icons/hicolor/${size}x${size}/apps/swathmend.png"
    done
    echo usr/share/icons/hicolor/scalable/apps/swathmend.svg
    echo "usr/share/man/man1/swathmend.1$man_suffix"
    echo "usr/share/man/man1/swathmend-cli.1$man_suffix"
  } | sort
)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from the expected layout (- expected, + installed):"
  diff -u "$(printf '%s\n' "$expected" > "$root/expected"; echo "$root/expected")" \
    "$(printf '%s\n' "$actual" > "$root/actual"; echo "$root/actual")" | tail -n +3 || true
  exit 1
fi

failed=0
fail() {
  echo "$1"
  failed=1
}
desktop=$root/usr/share/applications/$id.desktop
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$program" ] || fail "Exec=$program names no installed program"
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "Icon=$icon names no installed icon"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo's id is not $id"
for size in 16 22 24 32 48 64 128 256; do
  file=$root/usr/share/icons/hicolor/${size}x${size}/apps/swathmend.png
  # PNG width and height: big-endian words at bytes 16 and 20.
  dimensions=$(od -An -tu1 -j16 -N8 "$file" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
  [ "$dimensions" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dimensions"
done
if [ "$man_suffix" = .gz ]; then
  for page in "$root"/usr/share/man/man1/*.gz; do
    gzip -t "$page" || fail "$page is not a valid gzip file"
  done
fi
[ "$failed" -eq 0 ] && echo "install layout as expected: $(printf '%s\n' "$actual" | wc -l) files"
exit "$failed"
