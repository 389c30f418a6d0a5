#!/usr/bin/env bash
# Installs the backend's official JavaScript client (npm packages convex and,
# for Node.js before 22, its WebSocket ws) into the folder given, for the test
# that runs it against our fake deployment. Never fails the build: without
# npm or the registry it says why and leaves the folder without the client,
# and the test skips with that reason.
set -uo pipefail
dest="${1:?usage: fetch-convex-client.sh <folder>}"
packages=(convex@1.48.0 ws@8.23.0)
mkdir -p "$dest"
if [ -f "$dest/node_modules/convex/package.json" ] && [ -f "$dest/node_modules/ws/package.json" ]; then
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "fetch-convex-client: npm is not installed; the official-client test will skip"
    exit 0
fi
if ! npm install --silent --no-audit --no-fund --no-save --ignore-scripts --prefix "$dest" "${packages[@]}" >/dev/null 2>&1; then
    echo "fetch-convex-client: npm could not install ${packages[*]} (registry unreachable?); the official-client test will skip"
    exit 0
fi
echo "fetch-convex-client: installed ${packages[*]} into $dest"
