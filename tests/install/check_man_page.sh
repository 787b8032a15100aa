#!/bin/sh
# Checks a manual page against its program: groff formats it without a
# warning, and every option the program's --help lists appears in the page
# as man shows it. Exits 77 (skipped) where groff or man is not installed.
#   check_man_page.sh PROGRAM PAGE     (PROGRAM "-": a program without --help)
program=$1
page=$2
for tool in groff man; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian: groff-base, man-db)"
    exit 77
  fi
done

warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n%s\n' "groff warns about $page:" "$warnings"
  exit 1
fi

# man formats for a terminal; overstrikes (if any) are taken out.
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/.\x08//g')
if [ -z "$text" ]; then
  echo "man -l $page shows nothing"
  exit 1
fi

if [ "$program" = - ]; then
  echo "$page: formats cleanly"
  exit 0
fi

help=$("$program" --help) || { echo "$program --help failed"; exit 1; }
# Options as the help lists them: -x or --long-name after a space, comma or
# bracket (so hyphenated words and arrows are not taken for options).
options=$(printf '%s\n' "$help" | grep -Eo '(^|[ ,[])--?[A-Za-z0-9][A-Za-z0-9-]*' |
  sed 's/^[ ,[]//' | sort -u)
[ -n "$options" ] || { echo "no options found in $program --help"; exit 1; }

missing=0
for option in $options; do
  if ! printf '%s\n' "$text" | grep -Eq -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)"; then
    echo "$page does not mention $option, which --help lists"
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "$page: formats cleanly and names all of:" $options
exit "$missing"
