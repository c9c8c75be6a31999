#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-links on a small tree of its own: links that resolve pass
# (files, folders, images, headings here and in another file, addresses
# outside, anything inside code), and each kind of broken link fails, named
# with its file and line.
#   links_test.sh SOURCE_DIR
set -uo pipefail
src=$1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/hamon-links-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/docs/img"
cp "$src/scripts/check-links" "$work/scripts/"
touch "$work/docs/img/picture.png" "$work/LICENSE"
cat >"$work/docs/other.md" <<'END'
# Other

## Two words, and `code`

## 1.0.0 - 2026-12-20
END

# Links that all resolve.
cat >"$work/README.md" <<'END'
# Title

## A heading

See [the licence](LICENSE), [docs](docs), ![a picture](docs/img/picture.png),
[up here](#a-heading), [there](docs/other.md#two-words-and-code), [a
version](docs/other.md#100---2026-12-20) and [a site](https://example.invalid/x).

[reference]: docs/other.md

`[not a link](missing-in-inline-code)`

```
[not a link](missing-in-a-fence)
```

    [not a link](missing-in-an-indented-block)
END
"$work/scripts/check-links" README.md docs/other.md 2>"$work/err" ||
  fail "links that resolve were refused: $(cat "$work/err")"

# Each broken link: the README's text, and the line the report must name.
cases=(
  "[gone](missing.md)|README.md:3: missing.md: no such file"
  "[gone](docs/other.md#no-such-heading)|README.md:3: docs/other.md#no-such-heading: no heading"
  "[gone](#nowhere)|README.md:3: #nowhere: no heading"
  "[gone](LICENSE#section)|README.md:3: LICENSE#section: a fragment of a file that is not Markdown"
  "![gone](docs/img/missing.png)|README.md:3: docs/img/missing.png: no such file"
  "[ref]: docs/missing.md|README.md:3: docs/missing.md: no such file"
  "[wrapped|README.md:4: missing.md: no such file"
)
for entry in "${cases[@]}"; do
  text=${entry%%|*} want=${entry#*|}
  if [ "$text" = "[wrapped" ]; then text=$'[wrapped\nlink](missing.md)'; fi
  printf '# Title\n\n%s\n' "$text" >"$work/README.md"
  if "$work/scripts/check-links" README.md 2>"$work/err"; then
    fail "'$text' passed"
  elif ! grep -qF "$want" "$work/err"; then
    fail "'$text' was reported as: $(cat "$work/err"), not '$want'"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "links test: $failures check(s) failed" >&2
  exit 1
fi
echo "links test: every check passed"
