#!/usr/bin/env bash
# The one list of Debian packages Quillmere builds, runs and tests with.
# Installs only what is missing; uses sudo when not root; fails loudly.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox xdotool wmctrl libxdo-dev x11-utils
  lld
  # peers and load of the on-screen benches (bench/decoder-raster/huge_vs_peers.sh, bench/ui)
  feh stress-ng libtiff-tools
  # instruction counts of the UI engine's scaling bench (bench/varnikui/scaling_instructions.sh)
  valgrind
  # logging, data formats
  libspdlog-dev libfmt-dev libtomlplusplus-dev nlohmann-json3-dev
  # window, input, text
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxkbcommon-dev
  # the toolkit's own texts (dialog buttons, file dialogs) in the user's language
  qt6-translations-l10n
  libfreetype-dev libharfbuzz-dev libfribidi-dev libfontconfig-dev libxcb1-dev libxcb-randr0-dev
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-liberation2
  # reference shaper the text measuring tests compare against
  libharfbuzz-bin
  # GPU
  libvulkan-dev mesa-vulkan-drivers glslang-tools spirv-tools vulkan-tools vulkan-validationlayers
  # image codecs and colour
  libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libtiff-dev
  libopenexr-dev libjxl-dev librsvg2-dev libpango1.0-dev liblcms2-dev libexif-dev libicu-dev libstb-dev libqoi-dev
  # documents and ImageMagick (both loaded at run time)
  libpoppler-cpp-dev libmagickwand-6.q16-dev
  # desktop integration (file associations) and the tools its tests query
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin libglib2.0-dev
  # archives, compression, network
  zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libzstd-dev libarchive-dev nettle-dev
  p7zip-full libcurl4-openssl-dev pigz
  # tools that make test fixtures
  imagemagick webp libjxl-tools librsvg2-bin zip unzip libarchive-tools qpdf poppler-utils
  libimage-exiftool-perl libjpeg-turbo-progs netpbm python3 apngasm
  # reference HTML and CSS parsers the UI engine's tests compare against
  python3-html5lib python3-tinycss2 python3-cssselect python3-lxml
  # EGG/ALZ reference lister
  unalz
  # HEIF encoder for HEIC fixtures
  libheif-examples
  # Unicode character database: the bidi class table generator and its tests
  unicode-data
  # locale sources: tests build a decimal-comma locale with localedef
  locales
  # ICC fuzz seeds: the system's profiles and lcms2's device-link maker
  libgs-common liblcms2-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
$SUDO apt-get install -y --no-install-recommends "${missing[@]}" || {
  echo "install-deps: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
