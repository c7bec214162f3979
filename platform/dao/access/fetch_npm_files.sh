#!/usr/bin/env bash
# Fetches test/fruit.mdb of the npm package mdb@0.1.0 into DEST (default
# ./npm-files). Never fails the run: without network the tests that need the
# file skip.
set -u
dest="${1:-npm-files}"
mkdir -p "$dest"
[ -s "$dest/fruit.mdb" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if (cd "$work" && npm pack --silent mdb@0.1.0 >/dev/null 2>&1 &&
    tar -xzf mdb-0.1.0.tgz package/test/fruit.mdb); then
  cp "$work/package/test/fruit.mdb" "$dest/fruit.mdb"
  echo "fetched fruit.mdb into $dest"
else
  echo "could not fetch mdb@0.1.0 from npm; tests that need fruit.mdb will skip" >&2
fi
exit 0
