#!/usr/bin/env bash
# The renderer's plot opens in a real browser: headless Chromium draws it to a
# PNG, which must hold a picture, not a blank or an error page.
# Usage: plot_in_browser_test.sh BRINKWALL-RENDER [PNG-TO-KEEP]
set -uo pipefail
render=$1
keep=${2:-}
browser=$(command -v chromium || command -v chromium-browser)
if [ -z "$browser" ]; then
    echo "FAIL: chromium is not installed (Debian package chromium)"
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$render" --quiet --demo "$work/demo.wav" --plot "$work/demo.svg" >/dev/null || { echo "FAIL: render"; exit 1; }
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile" --window-size=960,960)
# Chromium refuses to start as root without this; users never need it.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
timeout 120 "$browser" "${flags[@]}" --screenshot="$work/plot.png" "file://$work/demo.svg" >"$work/browser.log" 2>&1
status=$?
if [ ! -s "$work/plot.png" ]; then
    # The browser's own words say why (no usable sandbox, no display, ...).
    echo "FAIL: chromium wrote no screenshot (exit status $status); its output:"
    tail -n 40 "$work/browser.log"
    exit 1
fi
signature=$(head -c 8 "$work/plot.png" | od -An -tx1 | tr -d ' \n')
size=$(stat -c %s "$work/plot.png")
[ -n "$keep" ] && cp "$work/plot.png" "$keep"
echo "screenshot: $size bytes"
# A blank 960x960 page compresses to a few kilobytes; the plot is far larger.
[ "$signature" = "89504e470d0a1a0a" ] && [ "$size" -gt 30000 ] || { echo "FAIL: the screenshot holds no plot"; exit 1; }
