#!/usr/bin/env bash
# Builds a release: the program with its version and public key, laid out as
#   Zentavo-<version>/Zentavo            (Zentavo.exe on Windows)
#   Zentavo-<version>/_internal/static/  the front-end files
#   Zentavo-<version>/README.txt
# packed into dist/Zentavo-<version>.zip, and the manifest dist/latest.json
# naming that file and its SHA-256 digest. With SIGN_KEY the manifest is also
# signed into dist/latest.json.sig.
#
# Settings (environment or make variables):
#   VERSION      dotted decimal integers (default: the date and time, YYYY.MM.DD.HHMM)
#   UPDATE_KEY   public key file written by zentavo-keygen; without it the
#                build has self-update switched off
#   UPDATE_URL   base URL of the release server built into the program
#   SIGN_KEY     private key file written by zentavo-keygen
#   NOTES        release notes for the manifest
#   BUILD_DIR    build directory of the release (default: build-release)
#   DIST         output directory (default: dist)
#   PROGRAM      an already built executable to package instead of building one
#                (its version and key are then whatever it was built with)
set -euo pipefail
cd "$(dirname "$0")/.."

VERSION="${VERSION:-$(date +%Y.%m.%d.%H%M)}"
UPDATE_KEY="${UPDATE_KEY:-}"
UPDATE_URL="${UPDATE_URL:-}"
SIGN_KEY="${SIGN_KEY:-}"
NOTES="${NOTES:-}"
BUILD_DIR="${BUILD_DIR:-build-release}"
DIST="${DIST:-dist}"
PROGRAM="${PROGRAM:-}"
JOBS="${JOBS:-$(nproc)}"

die() { echo "package: $*" >&2; exit 1; }

[[ "$VERSION" =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "VERSION must be dotted decimal integers, got '$VERSION'"
[ -z "$UPDATE_KEY" ] || [ -f "$UPDATE_KEY" ] || die "UPDATE_KEY $UPDATE_KEY does not exist"
[ -z "$SIGN_KEY" ] || [ -f "$SIGN_KEY" ] || die "SIGN_KEY $SIGN_KEY does not exist"
command -v zip >/dev/null || die "zip is not installed (make setup)"

abspath() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }

if [ -z "$PROGRAM" ]; then
  key_arg=""
  [ -z "$UPDATE_KEY" ] || key_arg="$(abspath "$UPDATE_KEY")"
  [ -n "$UPDATE_KEY" ] || echo "package: no UPDATE_KEY given: this release will not update itself" >&2
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZENTAVO_TESTS=OFF -DZENTAVO_BENCH=OFF \
    -DZENTAVO_VERSION="$VERSION" -DZENTAVO_UPDATE_KEY_FILE="$key_arg" \
    -DZENTAVO_UPDATE_BASE_URL="$UPDATE_URL" >/dev/null
  cmake --build "$BUILD_DIR" --target Zentavo web zentavo-sign -j "$JOBS"
  PROGRAM="$BUILD_DIR/Zentavo"
fi
[ -x "$PROGRAM" ] || die "no executable at $PROGRAM"
[ -f static/index.html ] || die "the front-end has not been built into static/"

case "$(uname -s)" in
  MINGW*|MSYS*|CYGWIN*) EXE=Zentavo.exe ;;
  *) EXE=Zentavo ;;
esac

NAME="Zentavo-$VERSION"
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
ROOT="$STAGE/$NAME"
mkdir -p "$ROOT/_internal"
cp "$PROGRAM" "$ROOT/$EXE"
chmod 755 "$ROOT/$EXE"
cp -R static "$ROOT/_internal/static"
sed "s/@VERSION@/$VERSION/g" tools/release/README.txt | sed 's/$/\r/' >"$ROOT/README.txt"

mkdir -p "$DIST"
DIST="$(cd "$DIST" && pwd)"
ZIP="$DIST/$NAME.zip"
rm -f "$ZIP"
(cd "$STAGE" && zip -q -r -X "$ZIP.tmp" "$NAME")
mv "$ZIP.tmp" "$ZIP"
SHA="$(sha256sum "$ZIP" | cut -d' ' -f1)"

# The manifest, as UTF-8 JSON text.
json_text() {
  local s="$1"
  s="${s//\\/\\\\}"; s="${s//\"/\\\"}"
  s="${s//$'\n'/\\n}"; s="${s//$'\r'/\\r}"; s="${s//$'\t'/\\t}"
  printf '"%s"' "$s"
}
{
  printf '{"version": %s, ' "$(json_text "$VERSION")"
  printf '"notes": %s, ' "$(json_text "$NOTES")"
  printf '"file": %s, ' "$(json_text "$NAME.zip")"
  printf '"sha256": "%s"}\n' "$SHA"
} >"$DIST/latest.json"

if [ -n "$SIGN_KEY" ]; then
  SIGN_TOOL="${SIGN_TOOL:-$BUILD_DIR/tools/zentavo-sign}"
  [ -x "$SIGN_TOOL" ] || die "no signing tool at $SIGN_TOOL (build the zentavo-sign target)"
  "$SIGN_TOOL" "$SIGN_KEY" "$DIST/latest.json"
else
  rm -f "$DIST/latest.json.sig"
fi

echo "package: $ZIP ($SHA)"
echo "package: $DIST/latest.json"
