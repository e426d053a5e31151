#!/usr/bin/env bash
# Installs the packages the build and the tests need, when any is missing.
set -euo pipefail

PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libicu-dev
  libmagick++-6.q16-dev imagemagick fonts-dejavu-core fonts-liberation fonts-urw-base35 zlib1g-dev
  python3 opensp sgml-data w3c-sgml-lib libxml2-utils unzip libgmime-3.0-dev
  m4-doc gettext-doc flex-doc)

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
