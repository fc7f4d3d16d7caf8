#!/usr/bin/env bash
# Renders the committed PNG icons from campaign-desk.svg after a change to it
# (needs librsvg2-bin; the build itself only copies the PNGs).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" campaign-desk.svg -o "campaign-desk-$size.png"
done
