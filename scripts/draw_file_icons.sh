#!/usr/bin/env bash
# Draws the file-type icons with ImageMagick and prints them as the C++ icon
# table (name, comma, Base64 GIF). The pictures are our own drawing: a page
# with a folded corner and a coloured band for the kind of file, the
# extension written in the band where the icon is tall enough.
#   scripts/draw_file_icons.sh > builders/file_icon_data.cpp
set -euo pipefail
CONVERT=/usr/bin/convert
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

colour() {
  case "$1" in
    DOC|ODT|OTT|OTP|TXT|NDL) echo '#1f5fbf' ;;
    PDF|AI|EPS|PSD) echo '#c02020' ;;
    BMP|GIF|JPEG|JPG|PNG|TIF|TIFF|WMF) echo '#2a9a3a' ;;
    AVI|MPEG|MPG) echo '#7a35b0' ;;
    ODS|OTS|XLS) echo '#1e7d45' ;;
    ODP|PPS|PPT) echo '#d9700f' ;;
    XML|CSS|MHT|ICS) echo '#16878f' ;;
    ZIP) echo '#8a6a2a' ;;
    LIC) echo '#b08d10' ;;
    *) echo '#6d6d6d' ;;
  esac
}

# draw NAME WIDTH HEIGHT LABEL: writes $work/NAME.gif
draw() {
  local name=$1 w=$2 h=$3 label=$4
  local x1=$((w - 1)) y1=$((h - 1)) fold=$((w / 4)) band=$((h / 3))
  [ "$fold" -lt 3 ] && fold=3
  local by0=$((h - band - 2))
  local args=(+antialias -size "${w}x${h}" xc:none -fill white -stroke '#606060' -strokewidth 1
    -draw "polygon 0,0 $((x1 - fold)),0 $x1,$fold $x1,$y1 0,$y1"
    -fill '#d0d0d0' -draw "polygon $((x1 - fold)),0 $((x1 - fold)),$fold $x1,$fold"
    -stroke none -fill "$(colour "$name")" -draw "rectangle 1,$by0 $((x1 - 1)),$((y1 - 1))")
  if [ "$h" -ge 26 ] && [ -n "$label" ]; then
    args+=(-font "$FONT" -pointsize 7 -fill white -gravity south -annotate +0+1 "$label")
  fi
  "$CONVERT" "${args[@]}" -colors 16 -strip "GIF:$work/$name.gif"
}

# entry NAME WIDTH HEIGHT: one line of the table
entry() {
  local name=$1 w=$2 h=$3 label=$1
  [ "$name" = DEFAULT ] && label=""
  draw "$name" "$w" "$h" "$label"
  printf '    "%s,%s",\n' "$name" "$(base64 -w0 "$work/$name.gif")"
}

cat <<'HEAD'
// The file-type icons, drawn for this program by scripts/draw_file_icons.sh
// (regenerate with it; do not edit by hand). Each entry is the upper-case
// extension, a comma and the GIF in Base64; each list ends with a null.
#include "builders/file_icons.h"

const char* const kSmallFileIcons[kSmallFileIconCount + 1] = {
HEAD
for n in DEFAULT AI AVI BMP DOC EPS GIF JPEG JPG LIC MPEG MPG ODP ODS ODT OTP OTS PDF PNG PSD TIF TIFF TXT WMF XML ZIP; do
  case $n in
    TIF|TIFF) entry "$n" 14 16 ;;
    XML) entry "$n" 23 15 ;;
    LIC) entry "$n" 39 39 ;;
    *) entry "$n" 16 16 ;;
  esac
done
cat <<'MID'
    nullptr,
};

const char* const kLargeFileIcons[kLargeFileIconCount + 1] = {
MID
for n in DEFAULT AVI BMP CSS DOC GIF ICS JPG LIC MHT MPEG MPG NDL ODP ODS ODT OTP OTS PDF PPS PPT TIF TIFF TXT WMF XLS XML ZIP; do
  case $n in
    LIC) entry "$n" 39 39 ;;
    XML) entry "$n" 34 28 ;;
    CSS) entry "$n" 22 26 ;;
    TIF|TIFF) entry "$n" 26 32 ;;
    *) entry "$n" 28 32 ;;
  esac
done
cat <<'MID2'
    nullptr,
};

MID2
# The built-in file icon of the attachment hotspot, when no captioned icon
# can be drawn: 23 x 32, without a label.
draw BUILTIN 23 32 ""
printf '// The plain file icon written when no captioned icon can be made.\nconst unsigned char kBuiltinFileIcon[] = {'
printf '\n'
od -An -v -tu1 "$work/BUILTIN.gif" | xargs | sed 's/ /, /g' | fold -s -w 96 | sed 's/ *$//; s/^/    /'
printf '};\nconst unsigned kBuiltinFileIconSize = sizeof kBuiltinFileIcon;\n'
