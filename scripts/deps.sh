#!/usr/bin/env bash
# deps.sh [run|test]: installs the packages that are missing. "run" (the
# default): what building the library and running the main job need; "test":
# those and what the tests need (test frameworks, validators, fonts,
# documentation corpora).
set -euo pipefail

# imagemagick: the host's picture import filters run its convert program.
# chromium (test): headless, it shows the exports as a reader sees them.
PACKAGES=(cmake g++ make pkg-config libsqlite3-dev libicu-dev libmagick++-6.q16-dev imagemagick libfreetype-dev zlib1g-dev)
case "${1:-run}" in
  run) ;;
  test)
    PACKAGES+=(libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core fonts-liberation
      fonts-urw-base35 python3 opensp sgml-data w3c-sgml-lib libxml2-utils libxml2-dev libxslt1-dev unzip binutils clang libclang-rt-14-dev
      libgmime-3.0-dev chromium m4-doc gettext-doc flex-doc python-itsdangerous-doc libsigc++-3.0-doc git-doc
      libglib2.0-doc live-manual-html debian-handbook)
    ;;
  *)
    echo "usage: deps.sh [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
