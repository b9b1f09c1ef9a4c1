# Sourced by bench/frame_decode.sh and bench/table.sh: one screenshot-like 1280x800 JPEG frame
# decoded by the client's decoder and by WIC in one run. Needs bench_frame_decode built into
# $NORVANE_BUILD_DIR and the Wine prefix and server set up (scripts/lib/wine_env.sh).

# frame_decode_make FILE: a page as the service shows one (title bar, side menu, heading,
# lines of text, a button, a table, a photo), as a JPEG of the host's quality (80) and
# Chromium's chroma subsampling (2x2). About 170 KB, the size of a real frame of such a page.
frame_decode_make() {
  local out=$1 draw=() y
  draw+=(-fill '#1d4f91' -draw 'rectangle 0,0 1279,63' -fill white -font DejaVu-Sans-Bold -pointsize 22
         -annotate +24+40 'Appointments')
  draw+=(-fill '#e9eef5' -draw 'rectangle 0,64 239,799' -fill '#233' -font DejaVu-Sans -pointsize 15)
  for y in $(seq 110 36 760); do draw+=(-annotate "+28+$y" "Menu entry number $(( (y - 74) / 36 ))"); done
  draw+=(-fill '#111' -font DejaVu-Sans-Bold -pointsize 26 -annotate +272+112 'Your week at a glance')
  draw+=(-font DejaVu-Sans -pointsize 14 -fill '#333')
  for y in $(seq 150 22 480); do
    draw+=(-annotate "+272+$y" "Line $(( (y - 150) / 22 + 1 )): the quick brown fox jumps over the lazy dog, 0123456789.")
  done
  draw+=(-fill '#2a7de1' -draw 'roundrectangle 272,492 400,516 6,6' -fill white -annotate +292+509 'Book now')
  for y in $(seq 560 30 770); do
    draw+=(-fill '#f2f4f7' -draw "rectangle 272,$((y - 20)) 1240,$((y + 6))" -fill '#222'
           -annotate "+280+$y" "Row $(( (y - 560) / 30 + 1 ))     Dr. Example     09:$(( 10 + (y - 560) / 30 ))     Room $(( 100 + y % 97 ))     confirmed")
  done
  convert -size 1280x800 xc:white "${draw[@]}" \
    \( -seed 13 -size 300x220 plasma:'#88aacc-#335577' -blur 0x1 \) -geometry +940+140 -composite \
    -quality 80 -sampling-factor 2x2 "$out"
}

# frame_decode_measure COUNT OUT_FILE: makes the frame and decodes it COUNT times with each
# decoder; lines such as "ours median ms 3.1" in OUT_FILE.
frame_decode_measure() {
  local count=$1 out=$2
  local frame="${out%.*}.jpg"
  frame_decode_make "$frame" || return 1
  wine "$NORVANE_BUILD_DIR/bench/bench_frame_decode.exe" "$(winepath -w "$frame" 2>/dev/null)" "$count" </dev/null |
    tr -d '\r' >"$out"
  return "${PIPESTATUS[0]}"
}

# frame_decode_figure FILE KEY: "ours median ms 3.1" with KEY "ours median ms" -> 3.1
frame_decode_figure() { awk -v k="$2" '$1 " " $2 " " $3 == k {print $4}' "$1"; }
