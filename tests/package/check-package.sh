#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a temporary root with dpkg -x, runs every
# example with the unpacked binary and checks that the unpacked man page renders cleanly.
#
#   check-package.sh CPACK BUILD_DIR SOURCE_DIR
#
# Exit status: 0 passed, 1 failed, 77 (skipped) when a tool the check needs is not installed:
# dpkg (package dpkg), man (man-db), groff (groff-base), col (bsdextrautils). Every check that
# the installed tools allow runs before a skip is reported, so a failure is never hidden by it.
set -u

cpack=$1
build=$2
source=$3

skip_code=77
missing=()
have() { command -v "$1" >/dev/null 2>&1 || { missing+=("$1"); return 1; }; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! have dpkg-deb; then
  echo "SKIP: dpkg-deb is not installed (package dpkg)" >&2
  exit $skip_code
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. Build the package. -B keeps the package and CPack's staging area out of the build tree.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
debs=("$work"/out/vornelith_*.deb)
if [[ ${#debs[@]} != 1 || ! -f ${debs[0]} ]]; then
  cat "$work/cpack.log" >&2
  fail "expected one vornelith_*.deb, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

# 2. Its control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vornelith ]] || fail "Package is '$(field Package)'"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
[[ -n $(field Version) ]] || fail "no Version"
if command -v dpkg >/dev/null 2>&1; then
  [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
    fail "Architecture is '$(field Architecture)'"
fi

# 3. Unpack it into a temporary root, as dpkg would install it there.
root=$work/root
if command -v dpkg >/dev/null 2>&1; then
  dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
else
  dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; exit 1; }
fi
binary=$root/usr/bin/vornelith
page=$root/usr/share/man/man1/vornelith.1.gz
[[ -f $page ]] || page=$root/usr/share/man/man1/vornelith.1
copyright=$root/usr/share/doc/vornelith/copyright

[[ -x $binary ]] || fail "no executable usr/bin/vornelith in the package"
[[ -f $page ]] || fail "no man page under usr/share/man/man1 in the package"
[[ -s $copyright ]] || fail "no usr/share/doc/vornelith/copyright in the package"
((failures == 0)) || exit 1

# The page in the package is the page in the tree.
if [[ $page == *.gz ]]; then
  gzip -dc "$page" | cmp -s - "$source/man/vornelith.1" || fail "packaged man page differs from man/vornelith.1"
else
  cmp -s "$page" "$source/man/vornelith.1" || fail "packaged man page differs from man/vornelith.1"
fi

# 4. Every example, run with the unpacked binary.
bash "$source/tests/examples/run-examples.sh" "$binary" "$source/examples" || fail "examples with the packaged binary"

# 5. The man page renders: groff with every warning enabled says nothing, and man at 80
#    columns gives a page that fits in 80 columns, also with no warning.
page_text() { if [[ $page == *.gz ]]; then gzip -dc "$page"; else cat "$page"; fi; }
if have groff; then
  if ! page_text | groff -man -ww -z 2>"$work/groff.err" || [[ -s $work/groff.err ]]; then
    cat "$work/groff.err" >&2
    fail "groff -man -ww -z reports problems"
  fi
fi
if have man && have col; then
  LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT=-ww MANPAGER=cat PAGER=cat \
    man -l "$page" 2>"$work/man.err" | col -bx >"$work/man.txt"
  if [[ -s $work/man.err ]]; then
    cat "$work/man.err" >&2
    fail "man -l printed warnings"
  fi
  if ! grep -q '^NAME' "$work/man.txt" || ! grep -q 'vornelith' "$work/man.txt"; then
    head -20 "$work/man.txt" >&2
    fail "man -l rendered no page"
  fi
  width=$(LC_ALL=C.UTF-8 wc -L <"$work/man.txt")
  ((width <= 80)) || fail "rendered page is $width columns wide"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if ((${#missing[@]} > 0)); then
  echo "SKIP: not installed: ${missing[*]} (packages man-db, groff-base, bsdextrautils)" >&2
  exit $skip_code
fi
echo "package checks passed"
