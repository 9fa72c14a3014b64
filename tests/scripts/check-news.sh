#!/usr/bin/env bash
# Checks that the user-facing changelog and the package's Debian changelog list the same
# releases: each Debian entry has a "## VERSION (YYYY-MM-DD)" section of the same date, in the
# same order, and nothing else but an "## Unreleased" section at the top; the latest entry is
# the project's version.
#
#   check-news.sh NEWS.md DEBIAN_CHANGELOG VERSION
set -u
news=$1 debian=$2 version=$3

# "VERSION DATE" a line, newest first.
debian_releases() {
  awk '/^[a-z0-9.+-]+ \(/ { v = $2; gsub(/[()]/, "", v) }
       /^ -- / { sub(/.*>  /, ""); print v, $0 }' "$1" |
    while read -r v rest; do echo "$v $(date -u -d "$rest" +%F)"; done
}
news_releases() {
  sed -n 's/^## \([^ ]*\) (\([0-9-]*\))$/\1 \2/p' "$1"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

want=$(debian_releases "$debian")
got=$(news_releases "$news")
[[ -n $want ]] || fail "no entry in $debian"
[[ $got == "$want" ]] || fail "releases in $news ($(echo $got)) are not those of $debian ($(echo $want))"
[[ ${want%% *} == "$version" ]] || fail "the latest entry of $debian is not version $version"
# Every level-2 heading is a release, but the first, which may be Unreleased.
first=1
release='^## [^ ]+ \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$'
while IFS= read -r heading; do
  if [[ $heading =~ $release ]] || { ((first)) && [[ $heading == "## Unreleased" ]]; }; then
    first=0
    continue
  fi
  fail "$news: '$heading' is neither '## Unreleased' at the top nor '## VERSION (YYYY-MM-DD)'"
  first=0
done < <(grep '^## ' "$news")

((failures == 0)) && echo "NEWS.md and the Debian changelog agree: $(echo $want)"
exit $((failures > 0))
