# Sourced by the run and test scripts: the build's own Wine prefix, one warm wineserver,
# and an X display (Xvfb on a free number when DISPLAY is unset). `wine_env_stop` undoes it.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The prefix's settings carry a version: a prefix made by an older script (or before a package
# it uses was installed) gets the current settings on its next use. Raise it when they change.
NORVANE_PREFIX_SETTINGS=3

wine_env_prefix() {
  export WINEPREFIX="$1"
  if [ -d "$WINEPREFIX" ]; then wine_env_check_prefix_free || return 1; fi
  local stamp="$WINEPREFIX/.norvane-settings"
  [ "$(cat "$stamp" 2>/dev/null)" = "$NORVANE_PREFIX_SETTINGS" ] && return 0
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # A virtual desktop: maximised windows fill the screen above a taskbar that shows the tray.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops\Default' /v EnableShell /t REG_DWORD /d 1 /f >/dev/null 2>&1
  # The caption buttons' symbols come from Marlett. Debian's Wine does not find the fonts of
  # fonts-wine in their own folder, but it does load every font in the prefix's Fonts folder.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  if ! cp /usr/share/wine/fonts/marlett.ttf "$fonts/marlett.ttf"; then
    echo "wine_env: no Marlett font (is fonts-wine installed?)" >&2
    return 1
  fi
  # Wine links the user's Downloads folder to the home folder; the pages' downloads in tests
  # stay in the prefix's own folder instead.
  local downloads
  for downloads in "$WINEPREFIX"/drive_c/users/*/Downloads; do
    if [ -L "$downloads" ]; then rm -f "$downloads" && mkdir -p "$downloads"; fi
  done
  wineserver -w
  rm -f "$WINEPREFIX/.norvane-ready"
  echo "$NORVANE_PREFIX_SETTINGS" >"$stamp"
}

# wine_env_display [own|caller]: an X display for the run. "own" (the tests, the benchmarks)
# always starts an Xvfb of the run's own, so that real input never reaches a person's desktop
# and two runs never share a display; NORVANE_TEST_DISPLAY names a display to use instead.
# "caller" (the run command) shows the client on the caller's DISPLAY when there is one.
wine_env_display() {
  local mode=${1:-own}
  NORVANE_XVFB_PID=
  if [ "$mode" = caller ] && [ -n "${DISPLAY:-}" ]; then
    wine_env_check_display || return 1
    return 0
  fi
  if [ "$mode" = own ] && [ -n "${NORVANE_TEST_DISPLAY:-}" ]; then
    export DISPLAY=$NORVANE_TEST_DISPLAY
    wine_env_check_display || return 1
    return 0
  fi
  # Xvfb picks the free number itself and writes it once it accepts connections, so no other
  # run can take the number between the choice and the start.
  local numbers
  numbers=$(mktemp -u) && mkfifo "$numbers" || return 1
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$numbers" >/dev/null 2>&1 </dev/null &
  NORVANE_XVFB_PID=$!
  local n=
  read -r -t 30 n <"$numbers" || true
  rm -f "$numbers"
  if [ -z "$n" ] || ! kill -0 "$NORVANE_XVFB_PID" 2>/dev/null; then
    echo "wine_env: Xvfb did not start (no display number within 30 s)" >&2
    return 1
  fi
  export DISPLAY=":$n"
  wine_env_check_display
}

wine_env_check_display() {
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    echo "wine_env: the X display $DISPLAY does not answer" >&2
    return 1
  fi
}

# A wineserver that already serves this prefix belongs to another run (the run command, a
# bench, another test run), and its Wine desktop lives on that run's display: programs started
# here would put their windows into a desktop window this display does not have (BadWindow).
wine_env_check_prefix_free() {
  local dir p cwd
  dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX")) || return 1
  for p in $(pgrep -x wineserver64 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
    cwd=$(readlink "/proc/$p/cwd" 2>/dev/null) || continue
    [ "${cwd##*/}" = "$dir" ] || continue
    local other
    other=$(tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | sed -n 's/^DISPLAY=//p')
    echo "wine_env: the prefix $WINEPREFIX is in use by another run (wineserver pid $p, display ${other:-none});" \
      "let it end, or end it with: WINEPREFIX=$WINEPREFIX wineserver -k" >&2
    return 1
  done
}

# Started here, outside ctest: a wineserver first started by a test holds ctest's pipes open.
# The desktop process comes up here too, and stays: started by a test, it would hold that
# test's output pipe for as long as it lives, and ctest would wait for it. Wine ends the
# desktop a second after its last user has gone, so the desktop keeper (a test tool of the
# build) uses it until `wine_env_stop`.
wine_env_server() {
  wine_env_check_prefix_free || return 1
  wine_env_timeout_double
  NORVANE_WINESERVER_OURS=1
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  if [ -n "${DISPLAY:-}" ]; then
    local keeper="${NORVANE_BUILD_DIR:-}/tests/desktop_keeper.exe" ready
    [ -f "$keeper" ] || return 0  # a build of a few targets only (a benchmark) goes without
    ready=$(mktemp -u) && mkfifo "$ready"
    wine "$keeper" >"$ready" 2>/dev/null </dev/null &
    local up=0
    read -r -t 60 _ <"$ready" && up=1
    rm -f "$ready"
    if [ "$up" = 0 ]; then
      echo "wine_env: the desktop keeper did not start within 60 s" >&2
      return 1
    fi
    if ! xwininfo -display "$DISPLAY" -root -children 2>/dev/null | grep -q '"Default - Wine desktop"'; then
      echo "wine_env: the Wine desktop is not on the display $DISPLAY (is another run's desktop up?)" >&2
      return 1
    fi
  fi
}

# Wine has no timeout.exe: a console's "timeout /t N" fails at once, and a loop that waits with
# it spins. The build's test double (it only waits) goes into the prefix's system directory.
wine_env_timeout_double() {
  local double="${NORVANE_BUILD_DIR:-}/tests/timeout.exe" target="$WINEPREFIX/drive_c/windows/system32/timeout.exe"
  [ -f "$double" ] || return 0  # a build of a few targets only goes without
  cmp -s "$double" "$target" 2>/dev/null || cp -f "$double" "$target"
}

wine_env_stop() {
  # Only a wineserver this run started: one of another run's is left alone.
  if [ -n "${WINEPREFIX:-}" ] && [ "${NORVANE_WINESERVER_OURS:-}" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${NORVANE_XVFB_PID:-}" ]; then kill "$NORVANE_XVFB_PID" 2>/dev/null || true; fi
}
