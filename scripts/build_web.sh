#!/usr/bin/env bash
# Builds the front-end: bash scripts/build_web.sh <web dir> <static dir>
# Installs the locked npm packages when node_modules is missing or older than
# the lockfile, then bundles web/ into the static directory. Quiet on success;
# on failure prints what npm said and exits non-zero.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: build_web.sh <web dir> <static dir>" >&2
  exit 2
fi
web_dir=$(cd "$1" && pwd)
static_dir=$2
mkdir -p "$static_dir"
static_dir=$(cd "$static_dir" && pwd)

log=$(mktemp)
trap 'rm -f "$log"' EXIT

run() {
  if ! "$@" >"$log" 2>&1; then
    echo "build_web.sh: '$*' failed in $web_dir:" >&2
    cat "$log" >&2
    exit 1
  fi
}

command -v npm >/dev/null || { echo "build_web.sh: npm is not installed (run scripts/setup.sh)" >&2; exit 1; }

cd "$web_dir"
# npm keeps its own record of an install in node_modules/.package-lock.json.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  run npm ci --no-audit --no-fund --loglevel=error
fi
run npm run --silent build -- --outDir "$static_dir" --emptyOutDir --logLevel warn

if [ ! -f "$static_dir/index.html" ]; then
  echo "build_web.sh: the build wrote no index.html into $static_dir" >&2
  exit 1
fi
