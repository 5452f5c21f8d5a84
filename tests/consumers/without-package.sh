#!/usr/bin/env bash
# Runs a command in a private mount namespace in which every file of the
# given Debian packages is gone while the rest of the system stays as it is:
# a root in which those packages were never installed.
#
#   tests/consumers/without-package.sh PACKAGE[,PACKAGE...] COMMAND [ARG...]
#
# Needs unprivileged user namespaces (or root). A directory that holds a
# hidden file is replaced by one of links to all its other entries.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  exec unshare --user --map-root-user --mount --propagation private "$0" --inside "$@"
fi
shift
IFS=, read -r -a packages <<<"$1"
shift

hidden=()
for package in "${packages[@]}"; do
  while IFS= read -r path; do
    if [ -L "$path" ] || [ -f "$path" ]; then hidden+=("$path"); fi
  done < <(dpkg -L "$package")
done
[ ${#hidden[@]} -gt 0 ] || { echo "without-package: no files for ${packages[*]}" >&2; exit 1; }

# Deepest directories first, so that a parent's links lead to its children's
# replacements.
mapfile -t dirs < <(for f in "${hidden[@]}"; do dirname "$f"; done | sort -u | awk '{ print length, $0 }' |
  sort -rn | cut -d' ' -f2-)

store=$(mktemp -d)
mount -t tmpfs veltra-store "$store"
n=0
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || continue
  n=$((n + 1))
  original=$store/original/$n
  view=$store/view/$n
  mkdir -p "$original" "$view"
  mount --rbind "$dir" "$original"
  keep=()
  for f in "${hidden[@]}"; do
    [ "$(dirname "$f")" = "$dir" ] && keep+=(! -name "$(basename "$f")")
  done
  find "$original" -mindepth 1 -maxdepth 1 "${keep[@]}" -exec ln -s -t "$view" {} +
  mount --bind "$view" "$dir"
done

exec "$@"
