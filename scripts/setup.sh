# Shared by scripts/run and scripts/test: installs the Debian 12 packages the build and the
# program need (when root; otherwise prints the line to run), then configures and builds.
# Sourced, not run. Uses: KESTROVA_BUILD_DIR (default build/release).

KESTROVA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KESTROVA_BUILD_DIR=${KESTROVA_BUILD_DIR:-$KESTROVA_ROOT/build/release}
KESTROVA_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
  ffmpeg fonts-dejavu-core
  mkvtoolnix gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  desktop-file-utils appstream dpkg-dev file lintian man-db
  dbus-daemon
  firefox-esr chromium gstreamer1.0-libav python3-gi gir1.2-gstreamer-1.0 pulseaudio
)

kestrova_install_packages() {
  local missing=()
  local p
  for p in "${KESTROVA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run this once, then start again:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}

kestrova_build() {
  cmake -S "$KESTROVA_ROOT" -B "$KESTROVA_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$KESTROVA_BUILD_DIR" --parallel "$(nproc)"
}
