#!/bin/sh
# Runs Debian's update-mime (package mailcap), as the package manager does
# after installing the window's package, over that package's files in a
# scratch root, and checks that no mailcap entry starts the window: it
# converts, it does not view. Then, as a check of the check, runs it again
# without the window's empty mailcap file and expects the entries that
# update-mime makes from the desktop entry's MimeType line. Exits 77
# (skipped) where update-mime is not installed.
#   check_mailcap.sh CMAKE BUILD_DIR DESKTOP_ID
set -eu
cmake=$1
build=$2
id=$3

update_mime=/usr/sbin/update-mime
if [ ! -r "$update_mime" ] || [ ! -r /usr/lib/mime/mailcap ] || ! command -v perl >/dev/null 2>&1; then
  echo "skipped: update-mime is not installed (Debian: mailcap)"
  exit 77
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr --component window >/dev/null
mkdir "$root/home"

# update-mime reads fixed folders; a copy of it reads the scratch root's.
sed -e "s|\"/usr/lib/mime/packages\"|\"$root/usr/lib/mime/packages\"|" \
  -e "s|\"/usr/share/applications\"|\"$root/usr/share/applications\"|" \
  "$update_mime" >"$root/update-mime"
if [ "$(grep -c "\"$root/" "$root/update-mime")" -ne 2 ]; then
  echo "$update_mime no longer names its folders as this check expects"
  exit 1
fi

# --local writes $HOME/.mailcap from Debian's template instead of /etc/mailcap.
mailcap() {
  rm -f "$root/home/.mailcap"
  env -u DPKG_RUNNING_VERSION HOME="$root/home" perl "$root/update-mime" --local
  [ -f "$root/home/.mailcap" ] || { echo "update-mime wrote no mailcap file"; exit 1; }
  grep -E '^[^#].*swathmend' "$root/home/.mailcap" || true
}

entries=$(mailcap)
if [ -n "$entries" ]; then
  printf '%s\n%s\n' "update-mime makes mailcap entries that start the window:" "$entries"
  exit 1
fi

rm "$root/usr/lib/mime/packages/$id"
entries=$(mailcap)
for type in image/bmp image/png image/jpeg; do
  if ! printf '%s\n' "$entries" | grep -q "^$type; swathmend "; then
    echo "without the empty mailcap file, update-mime made no $type entry from the desktop entry;"
    echo "this check no longer shows what it should: $entries"
    exit 1
  fi
done
echo "update-mime makes no mailcap entry for the window (without $id in /usr/lib/mime/packages it would: $(printf '%s' "$entries" | tr '\n' ' '))"
