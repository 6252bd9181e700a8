#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need.
# Idempotent and quiet when everything is present. Run as root.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev libsqlite3-dev libssl-dev libexpat1-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libmp3lame-dev ffmpeg
  libsdl2-dev libsdl2-image-dev libcairo2-dev libpango1.0-dev
  libcivetweb-dev libsystemd-dev
  fonts-dejavu-core fonts-liberation2 fonts-urw-base35 fonts-paratype
  python3 python3-cairo curl procps xauth xvfb
)
if [ "${1:-}" = "--tests" ]; then
  # libtsan2: the ThreadSanitizer run (scripts/test.sh --tsan). dbus-daemon,
  # playerctl, openbox and xdotool: the desktop media-control tests (a private
  # session bus, an MPRIS client, a window manager that minimises).
  PACKAGES+=(icecast2 chromium libtsan2 iproute2 dbus-daemon playerctl openbox xdotool)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
