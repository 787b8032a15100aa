#!/bin/sh
# Builds the Debian packages with cpack in a scratch folder and checks them
# with dpkg-deb as the package manager will see them: swathmend-cli holds
# the converter, its manual page and copyright file and depends on no Qt
# library; swathmend holds everything else the build installs and depends
# on swathmend-cli of the same version; each has its copyright file in
# Debian's machine-readable format. Exits 77 (skipped) without dpkg-deb or
# dpkg-shlibdeps (Debian: dpkg-dev).
#   check_packages.sh CMAKE CPACK BUILD_DIR VERSION MAN_SUFFIX
set -eu
cmake=$1
cpack=$2
build=$3
version=$4
man_suffix=$5

for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian: dpkg-dev)"
    exit 77
  fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$root" && "$cpack" -G DEB -B "$root/packages" --config "$build/CPackConfig.cmake" >"$root/cpack.log" 2>&1) || {
  cat "$root/cpack.log"
  exit 1
}

failed=0
fail() {
  echo "$1"
  failed=1
}

arch=$(dpkg --print-architecture)
cli=$root/packages/swathmend-cli_${version}_$arch.deb
window=$root/packages/swathmend_${version}_$arch.deb
made=$(cd "$root/packages" && ls ./*.deb | sed 's|^\./||' | sort | tr '\n' ' ')
if [ "$made" != "swathmend-cli_${version}_$arch.deb swathmend_${version}_$arch.deb " ]; then
  echo "cpack made: $made"
  echo "expected: swathmend-cli_${version}_$arch.deb swathmend_${version}_$arch.deb"
  exit 1
fi

# Files of a package, one a line, without the leading ./
files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort
}

# The converter's package: exactly these files.
expected_cli=$(printf '%s\n' usr/bin/swathmend-cli "usr/share/man/man1/swathmend-cli.1$man_suffix" \
  usr/share/doc/swathmend-cli/copyright | sort)
[ "$(files "$cli")" = "$expected_cli" ] ||
  fail "swathmend-cli holds $(files "$cli" | tr '\n' ' '), expected $(printf '%s' "$expected_cli" | tr '\n' ' ')"

# The two packages hold what an installation lays out, nothing lost.
DESTDIR=$root/all "$cmake" --install "$build" --prefix /usr >/dev/null
all=$(cd "$root/all" && find . ! -type d | sed 's|^\./||' | sort)
both=$({ files "$cli"; files "$window"; } | sort)
[ "$both" = "$all" ] || {
  fail "the packages together do not hold what the build installs (- installed, + packaged):"
  printf '%s\n' "$all" >"$root/installed"
  printf '%s\n' "$both" >"$root/packaged"
  diff -u "$root/installed" "$root/packaged" | tail -n +3 || true
}

field() {
  dpkg-deb -f "$1" "$2"
}
[ "$(field "$cli" Package)" = swathmend-cli ] || fail "the converter's package is named $(field "$cli" Package)"
[ "$(field "$window" Package)" = swathmend ] || fail "the window's package is named $(field "$window" Package)"
for deb in "$cli" "$window"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version $(field "$deb" Version)"
done

cli_depends=$(field "$cli" Depends)
window_depends=$(field "$window" Depends)
echo "swathmend-cli Depends: $cli_depends"
echo "swathmend Depends: $window_depends"
# dpkg-shlibdeps worked the libraries out: the C and C++ runtimes at least.
printf '%s' "$cli_depends" | grep -q 'libc6' || fail "swathmend-cli does not depend on libc6"
printf '%s' "$cli_depends" | grep -q 'libstdc++6' || fail "swathmend-cli does not depend on libstdc++6"
printf '%s' "$cli_depends" | grep -qi 'qt' && fail "swathmend-cli depends on Qt: $cli_depends"
printf '%s' "$cli_depends" | grep -q 'swathmend' && fail "swathmend-cli depends on another swathmend package"
printf '%s' "$window_depends" | grep -q "swathmend-cli (= $version)" ||
  fail "swathmend does not depend on swathmend-cli (= $version)"
printf '%s' "$window_depends" | grep -q 'libqt6widgets6' || fail "swathmend does not depend on libqt6widgets6"
# The converter was once part of the window's package; an upgrade moves it.
for relation in Breaks Replaces; do
  [ "$(field "$cli" "$relation")" = "swathmend (<< $version)" ] ||
    fail "swathmend-cli $relation: $(field "$cli" "$relation"), expected swathmend (<< $version)"
done
cli_summary=$(field "$cli" Description | head -n 1)
window_summary=$(field "$window" Description | head -n 1)
[ -n "$cli_summary" ] && [ "$cli_summary" != "$window_summary" ] ||
  fail "the packages' summaries are not their own: '$cli_summary', '$window_summary'"

for deb in "$cli" "$window"; do
  package=$(field "$deb" Package)
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$package/copyright")
  [ "$(printf '%s\n' "$copyright" | head -n 1)" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$package's copyright file is not in the machine-readable format"
  for line in "Files: *" "Copyright: 2026 The Swathmend developers" "License: Expat" \
    " Permission is hereby granted, free of charge, to any person obtaining a copy"; do
    printf '%s\n' "$copyright" | grep -qxF "$line" || fail "$package's copyright file lacks the line '$line'"
  done
done

[ "$failed" -eq 0 ] && echo "packages as expected: $made"
exit "$failed"
