# Sourced by the run and test scripts: the build's own Wine prefix, one warm wineserver,
# and an X display (Xvfb on a free number when DISPLAY is unset). `wine_env_stop` undoes it.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The prefix's settings carry a version: a prefix made by an older script (or before a package
# it uses was installed) gets the current settings on its next use. Raise it when they change.
NORVANE_PREFIX_SETTINGS=3

wine_env_prefix() {
  export WINEPREFIX="$1"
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

wine_env_display() {
  NORVANE_XVFB_PID=
  [ -n "${DISPLAY:-}" ] && return 0
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  NORVANE_XVFB_PID=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
}

# Started here, outside ctest: a wineserver first started by a test holds ctest's pipes open.
# The desktop process comes up here too, and stays: started by a test, it would hold that
# test's output pipe for as long as it lives, and ctest would wait for it. Wine ends the
# desktop a second after its last user has gone, so the desktop keeper (a test tool of the
# build) uses it until `wine_env_stop`.
wine_env_server() {
  wine_env_timeout_double
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  if [ -n "${DISPLAY:-}" ]; then
    local keeper="${NORVANE_BUILD_DIR:-}/tests/desktop_keeper.exe" ready
    [ -f "$keeper" ] || return 0  # a build of a few targets only (a benchmark) goes without
    ready=$(mktemp -u) && mkfifo "$ready"
    wine "$keeper" >"$ready" 2>/dev/null </dev/null &
    read -r -t 60 _ <"$ready" || echo "wine_env: the desktop keeper did not start" >&2
    rm -f "$ready"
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
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  if [ -n "${NORVANE_XVFB_PID:-}" ]; then kill "$NORVANE_XVFB_PID" 2>/dev/null || true; fi
}
