#!/usr/bin/env bash
# Runs scripts/test.sh as a fresh Debian 12 machine would: in a minimal bookworm made by
# debootstrap, holding nothing but what scripts/install-deps.sh installs there, on a clone of this
# repository's checked-out commit. It proves that the two commands set a new machine up by
# themselves, which a machine that already carries the tools cannot show.
#
#   bash scripts/fresh-debian.sh DIR
#
# Run it as root on a Debian machine with debootstrap installed; DIR lies outside the repository
# and is made when absent. A later run in the same DIR takes a new clone but keeps the system and
# whatever the last run installed in it: only a new (or removed) DIR shows a fresh machine. The
# mirror is the one this machine's apt uses for bookworm, read from its sources at each run; this
# machine's CA bundle is copied in for npm, so a registry reached through this machine's trust
# reads the same.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: bash scripts/fresh-debian.sh DIR}"
[[ $(id -u) -eq 0 ]] || { echo "fresh-debian: run it as root (debootstrap, mount and chroot need it)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh-debian: install debootstrap first" >&2; exit 2; }
mkdir -p "$target"
target="$(cd "$target" && pwd)"
case "$target/" in
  "$root"/*) echo "fresh-debian: $target lies inside the repository" >&2; exit 2 ;;
esac

# This machine's Debian entries for bookworm and its updates, as "URI SUITE COMPONENTS…" lines,
# from the one-line lists and the deb822 .sources files alike.
debian_sources() {
  python3 - /etc/apt/sources.list /etc/apt/sources.list.d/* <<'EOF'
import re
import sys

for path in sys.argv[1:]:
    try:
        text = open(path, encoding="utf-8").read()
    except (IsADirectoryError, FileNotFoundError):
        continue
    lines = [line for line in text.splitlines() if not line.lstrip().startswith("#")]
    if path.endswith(".sources"):
        for paragraph in re.split(r"\n\s*\n", "\n".join(lines)):
            fields = dict(re.findall(r"^([\w-]+):\s*(.*)$", paragraph, re.M))
            if "deb" not in fields.get("Types", "").split() or fields.get("Enabled", "yes") == "no":
                continue
            for uri in fields.get("URIs", "").split():
                for suite in fields.get("Suites", "").split():
                    print(uri, suite, fields.get("Components", "main"))
    elif path.endswith(".list"):
        for line in lines:
            words = re.sub(r"\[[^\]]*\]", "", line).split()
            if len(words) >= 3 and words[0] == "deb":
                print(words[1], words[2], " ".join(words[3:]) or "main")
EOF
}
sources="$(debian_sources | awk '$2 == "bookworm" || $2 ~ /^bookworm-(updates|security)$/')"
mirror="$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")"
[[ -n "$mirror" ]] || { echo "fresh-debian: this machine's apt sources name no bookworm mirror" >&2; exit 2; }

if [[ ! -e "$target/etc/debian_version" ]]; then
  debootstrap --variant=minbase bookworm "$target" "$mirror"
fi
awk '{ printf "deb %s %s", $1, $2; for (i = 3; i <= NF; i++) printf " %s", $i; print "" }' \
  <<<"$sources" >"$target/etc/apt/sources.list"
# What an installed system has and debootstrap leaves out: a resolver and a name for localhost.
cp /etc/resolv.conf "$target/etc/resolv.conf"
[[ -s "$target/etc/hosts" ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
  >"$target/etc/hosts"
# The chroot shares this machine's processes: no daemon that a package's install script would
# start may outlive the run and keep the mounts busy.
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod +x "$target/usr/sbin/policy-rc.d"
cp /etc/ssl/certs/ca-certificates.crt "$target/root/host-ca-certificates.crt"

rm -rf "$target/root/vexo"
git clone --quiet --no-hardlinks "$root" "$target/root/vexo"
git -C "$target/root/vexo" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"

mounted=()
cleanup() {
  # Whatever the tests left running inside ends by its id before the mounts go.
  local pids=() pid signal index
  for signal in TERM KILL; do
    pids=()
    for pid in /proc/[0-9]*; do
      [[ "$(readlink "$pid/root" 2>/dev/null)" == "$target" ]] && pids+=("${pid#/proc/}")
    done
    ((${#pids[@]} == 0)) && break
    kill -s "$signal" "${pids[@]}" 2>/dev/null || true
    sleep 2
  done
  for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
    umount "${mounted[index]}" || umount --lazy "${mounted[index]}"
  done
}
trap cleanup EXIT
mount_in() {
  local where="$target$1"
  shift
  mount "$@" "$where"
  mounted+=("$where")
}
mount_in /proc -t proc proc
mount_in /sys --bind /sys
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs tmpfs

started=$(date +%s)
status=0
chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  NODE_EXTRA_CA_CERTS=/root/host-ca-certificates.crt \
  bash -c 'cd /root/vexo && bash scripts/test.sh' || status=$?
echo "fresh-debian: scripts/test.sh ended with status $status after $(($(date +%s) - started)) s"
exit "$status"
