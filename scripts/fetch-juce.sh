#!/usr/bin/env bash
# Fetches JUCE 8 (Debian's source package from the next release) into third_party/juce and applies
# our patches from scripts/juce-patches/ (each says in its first line why).
# Uses a private apt configuration in a temporary folder; the system's apt setup is never touched.
set -euo pipefail

version="8.0.6+ds-2"
top="$(cd "$(dirname "$0")/.." && pwd)"
dest="$top/third_party/juce"
stamp="$dest/.version"
shopt -s nullglob
patches=("$top"/scripts/juce-patches/*.patch)

# A tree fetched before this script or the patch set changed is fetched again.
patch_hash="$( { cat "${BASH_SOURCE[0]}"; for p in "${patches[@]}"; do basename "$p"; cat "$p"; done; } | sha256sum | cut -c1-16)"
wanted="$version patches:$patch_hash"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    exit 0
fi

# The mirror the machine's own apt sources already name; the project names none.
mirror="$(grep -hoE '^(URIs:|deb(-src)?)[^#]*https?://[^ ]+' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
          | grep -oE 'https?://[^ ]+' | grep -v -- '-security' | head -n 1 || true)"

if [ -z "$mirror" ]; then
    echo "fetch-juce.sh: the machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/*.sources) name no Debian mirror; add one there and run this again" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$work/sources.list"

apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list"
          -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists"
          -o "Dir::Cache=$work/cache"
          -o "APT::Sandbox::User=root")

apt-get "${apt_opts[@]}" update -qq
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "juce=$version")
(cd "$work/src" && dpkg-source --no-check -x ./*.dsc juce)

for p in "${patches[@]}"; do
    patch -d "$work/src/juce" -p1 --batch --forward --quiet --fuzz=0 -i "$p"
done

rm -rf "$dest"
mkdir -p "$dest/extras"
cp -a "$work/src/juce/modules" "$dest/"
cp -a "$work/src/juce/extras/Build" "$dest/extras/"
cp -a "$work/src/juce/CMakeLists.txt" "$work/src/juce/LICENSE.md" "$dest/"
echo "$wanted" > "$stamp"
