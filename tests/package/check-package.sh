#!/usr/bin/env bash
# Builds the Debian package with CPack, has lintian check it, unpacks it into a temporary root with
# dpkg -x, runs every example with the unpacked binary and its companion and checks that the
# unpacked man pages render cleanly.
#
#   check-package.sh CPACK BUILD_DIR SOURCE_DIR [LINT]
#
# LINT 0 leaves lintian out (for builds that are not hardened: debug and sanitizer builds).
#
# Exit status: 0 passed, 1 failed, 77 (skipped) when a tool the check needs is not installed:
# dpkg (package dpkg), lintian, man (man-db), groff (groff-base), col (bsdextrautils). Every check
# that the installed tools allow runs before a skip is reported, so a failure is never hidden by it.
set -u

cpack=$1
build=$2
source=$3
lint=${4:-1}

skip_code=77
missing=()
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  [[ " ${missing[*]} " == *" $1 "* ]] || missing+=("$1")
  return 1
}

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
# CPack first builds whatever is out of date in the tree: in a tree not built since its sources
# changed, that relinks the programs while the other tests run them (who then cannot start
# them), and the package would hold programs that no test ran. Such a tree fails here instead.
programs() { stat -c '%n %i %Y.%y' "$build/vornelith" "$build/vornelith-run" 2>&1; }
before=$(programs)
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
if [[ $(programs) != "$before" ]]; then
  fail "cpack rebuilt the programs: the build tree was not up to date when the tests began (build, then test)"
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

# lintian: no error, no warning and no pedantic remark (the hardening tags among them). Its
# information tags are shown but do not fail the check: they include readings of the compiled
# binary that change with the compiler (a string constant split where a spelling check sees a
# word), for which cmake/lintian-overrides has notes.
if [[ $lint != 0 ]] && have lintian; then
  if ! lintian --fail-on error,warning,pedantic -EvIL +pedantic "$deb" >"$work/lintian.txt" 2>&1; then
    cat "$work/lintian.txt" >&2
    fail "lintian reports problems"
  fi
  grep -E '^[IX]: ' "$work/lintian.txt" >&2 || true
fi

# 3. Unpack it into a temporary root, as dpkg would install it there.
root=$work/root
if command -v dpkg >/dev/null 2>&1; then
  dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
else
  dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; exit 1; }
fi
binary=$root/usr/bin/vornelith
companion=$root/usr/bin/vornelith-run
doc=$root/usr/share/doc/vornelith
pages=("$root"/usr/share/man/man1/vornelith.1.gz "$root"/usr/share/man/man1/vornelith-run.1.gz)

[[ -x $binary ]] || fail "no executable usr/bin/vornelith in the package"
[[ -x $companion ]] || fail "no executable usr/bin/vornelith-run in the package"
for page in "${pages[@]}"; do
  [[ -f $page ]] || fail "no ${page#"$root"/} in the package"
done
for file in copyright changelog.gz README.md NEWS.md examples/README.md; do
  [[ -s $doc/$file ]] || fail "no usr/share/doc/vornelith/$file in the package"
done
[[ -s $root/usr/share/bash-completion/completions/vornelith &&
  -s $root/usr/share/bash-completion/completions/vornelith-run ]] ||
  fail "no bash completion for vornelith and vornelith-run in the package"
((failures == 0)) || exit 1

# The pages in the package are the pages in the tree; the changelog's latest entry is this version.
for page in "${pages[@]}"; do
  name=$(basename "$page" .gz)
  gzip -dc "$page" | cmp -s - "$source/man/$name" || fail "packaged $name differs from man/$name"
done
[[ $(gzip -dc "$doc/changelog.gz" | head -n 1) == "vornelith ($(field Version)) "* ]] ||
  fail "changelog.gz does not start with version $(field Version)"

# 4. Every example, run with the unpacked binary (a patch example with the unpacked vornelith-run),
#    from the unpacked documentation; and one merge through the unpacked vornelith-run.
bash "$source/tests/examples/run-examples.sh" "$binary" "$doc/examples" "$companion" ||
  fail "examples with the packaged binary"
(
  cd "$work" &&
    "$companion" merge + "$doc/examples/service-overlay/source.json" \
      "$doc/examples/service-overlay/delta.json" companion.json &&
    cmp -s companion.json "$doc/examples/service-overlay/expected.json"
) || fail "the packaged vornelith-run does not merge the example"
[[ $("$companion" --version) == "vornelith-run $(field Version)" ]] ||
  fail "vornelith-run --version does not say $(field Version)"

# A plain install from the build tree puts the same programs in place, but no notes for the
# package checker.
plain=$work/plain
if "$(dirname "$cpack")/cmake" --install "$build" --prefix "$plain" >"$work/install.log" 2>&1; then
  [[ -x $plain/bin/vornelith && -x $plain/bin/vornelith-run ]] || fail "a plain install lacks a program"
  [[ ! -e $plain/share/lintian ]] || fail "a plain install puts lintian overrides in place"
else
  cat "$work/install.log" >&2
  fail "cmake --install failed"
fi

# 5. The man pages render: groff with every warning enabled says nothing, and man at 80
#    columns gives a page that fits in 80 columns, also with no warning.
for page in "${pages[@]}"; do
  if have groff; then
    if ! gzip -dc "$page" | groff -man -ww -z 2>"$work/groff.err" || [[ -s $work/groff.err ]]; then
      cat "$work/groff.err" >&2
      fail "groff -man -ww -z reports problems in $(basename "$page")"
    fi
  fi
  if have man && have col; then
    LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT=-ww MANPAGER=cat PAGER=cat \
      man -l "$page" 2>"$work/man.err" | col -bx >"$work/man.txt"
    if [[ -s $work/man.err ]]; then
      cat "$work/man.err" >&2
      fail "man -l printed warnings for $(basename "$page")"
    fi
    if ! grep -q '^NAME' "$work/man.txt" || ! grep -q 'vornelith' "$work/man.txt"; then
      head -20 "$work/man.txt" >&2
      fail "man -l rendered no page"
    fi
    width=$(LC_ALL=C.UTF-8 wc -L <"$work/man.txt")
    ((width <= 80)) || fail "rendered $(basename "$page") is $width columns wide"
  fi
done

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if ((${#missing[@]} > 0)); then
  echo "SKIP: not installed: ${missing[*]} (packages lintian, man-db, groff-base, bsdextrautils)" >&2
  exit $skip_code
fi
echo "package checks passed"
