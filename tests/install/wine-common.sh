# Helpers for the checks of the Windows zip and installer under Wine; sourced, not run.
# Each check runs in a fresh Wine prefix of its own. Making one with wineboot takes about 20 s,
# so one clean prefix is made once per Wine version (BUILD/wine-template) and copied for each.

export WINEDEBUG=-all,err+module WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=,winebrowser.exe=d"
# The program runs as a user runs it: from its own folder, with nothing of the build around.
unset WINEPATH WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR WINEQT_FORCE_STDERR_LOGGING WINEQT_LOGGING_RULES

# The clean prefix for BUILD, made when there is none for this Wine yet; prints its path.
# Wine's Tahoma goes into its Fonts folder, as every Windows has it: a prefix made by wineboot
# here enumerates none (Debian's Wine 8.0 with fonts-wine), so "MS Shell Dlg", the face of Qt's
# widgets and of the setup's pages, falls back to the first font of the system (DejaVu Math TeX
# Gyre, a serif whose line height leaves a 21-pixel line edit blank).
wine_template() { # BUILD
  local template=$1/wine-template stamp
  stamp="$(wine --version) with Tahoma"
  if [ "$(cat "$template.made" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$template" "$template.made"
    WINEPREFIX=$template wine wineboot --init > "$1/wineboot.log" 2>&1 || true
    WINEPREFIX=$template wineserver -w # a prefix is copied only once its server has ended
    [ -f "$template/system.reg" ] || { echo "wineboot made no prefix: $(cat "$1/wineboot.log")" >&2; return 1; }
    cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$template/drive_c/windows/Fonts/"
    echo "$stamp" > "$template.made"
  fi
  echo "$template"
}

# Ends the programs of the current prefix, if any; then FOLDER becomes a fresh prefix and the
# current one.
fresh_prefix() { # BUILD FOLDER
  local template
  template=$(wine_template "$1")
  end_prefix
  rm -rf "$2"
  cp -a "$template" "$2"
  export WINEPREFIX=$2
}

end_prefix() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
  fi
}

# A virtual display of its own, which Xvfb picks and names in a file; exports DISPLAY. It must
# come before the prefix's first program: the prefix's desktop takes the display it finds.
start_xvfb() { # FOLDER (for its files)
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5> "$1/display" > "$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { echo "Xvfb did not start: $(cat "$1/xvfb.log")" >&2; return 1; }
  export DISPLAY=:$(head -n 1 "$1/display")
}

stop_xvfb() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

SETTINGS_KEY='HKCU\Software\Dunmarrow\Kestrova'

# One value of a key as "TYPE DATA" ("REG_DWORD 0x6"), or nothing; from Wine's reg.
reg_value() { # KEY NAME
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 \+\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}

# Waits for a top-level window named TITLE; prints its id, or fails after SECONDS.
wait_for_window() { # TITLE SECONDS
  local window=""
  for _ in $(seq "$2"); do
    window=$(xdotool search --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    sleep 1
  done
  return 1
}

# One run of kestrova.exe as a user makes it: the stored count is seeded, the program started,
# its window (with its icon) awaited and pictured, then closed as a user closes it; the count it
# stored is read back with Wine's reg.
#   run_kestrova PROGRAM TYPE DATA EXPECTED SCREENSHOT LOG   (PROGRAM: the .exe's Windows path)
run_kestrova() {
  local program=$1 type=$2 data=$3 expected=$4 screenshot=$5 log=$6 runner window icon stored
  wine reg add "$SETTINGS_KEY" /v UseCount /t "$type" /d "$data" /f > /dev/null 2>&1
  (cd "$WINEPREFIX/drive_c" && timeout 120 wine "$program" > "$log" 2>&1) &
  runner=$!
  if ! window=$(wait_for_window '^Kestrova$' 60); then
    echo "$program showed no window:" >&2
    cat "$log" >&2
    return 1
  fi
  sleep 2 # let the first paint land before the picture
  import -window root "$screenshot"
  icon=$(xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -c 200)
  [[ "$icon" == *"_NET_WM_ICON(CARDINAL) ="* ]] || { echo "The window has no icon: $icon" >&2; return 1; }
  wine taskkill /im kestrova.exe > /dev/null 2>&1
  wait "$runner"
  if grep -E 'err:module|not found' "$log"; then
    echo "kestrova.exe is missing something (above)." >&2
    return 1
  fi
  stored=$(reg_value "$SETTINGS_KEY" UseCount)
  echo "  $type $data -> $stored"
  [ "$stored" = "$expected" ] || { echo "Expected: $expected" >&2; return 1; }
}
