#!/usr/bin/env bash
# Starts the real standalone app under Xvfb, with an empty HOME and no sound
# card, and checks what a user sees and what the app keeps between runs.
#
#   standalone_app_test.sh SCENARIO APP_BINARY PROBE_BINARY ARTEFACT_DIR
#
# Screenshots and the settings files of each run stay in ARTEFACT_DIR.
# Exit 0 pass, 1 fail, 77 skipped (no xvfb-run / xdotool / ImageMagick here;
# with CORDIVOX_REQUIRE_ALL_TESTS=1, as in the README's test command, a
# missing tool fails instead).
set -u

scenario=$1
app=$2
probe=$3
artefacts=$4

for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" > /dev/null; then
        if [ "${CORDIVOX_REQUIRE_ALL_TESTS:-0}" = "1" ]; then
            echo "FAIL: $tool is not on PATH (install the Debian packages xvfb xdotool imagemagick)"
            exit 1
        fi
        echo "SKIP: $tool is not on PATH (install the Debian packages xvfb xdotool imagemagick)"
        exit 77
    fi
done

# Run the whole scenario inside its own X server.
if [ -z "${CORDIVOX_INSIDE_XVFB:-}" ]; then
    export CORDIVOX_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

rm -rf "$artefacts"
mkdir -p "$artefacts"

# Window geometry of the JUCE 7 standalone window without a window manager:
# a 1 px frame, a 26 px title bar, the 30 px mute notification when shown,
# then the 660 x 460 editor.
readonly frame=1 titleBar=26 notification=30 editorW=660 editorH=460

failures=0
check() # description, command...
{
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}

new_home() { mktemp -d "$artefacts/home.XXXX"; }
settings_of() { echo "$1/.config/Cordivox.settings"; }

pid=""
win=""
started=()
# An app left running by a failed check must not outlive the test.
cleanup()
{
    for p in "${started[@]}"; do
        kill "$p" 2> /dev/null
    done
}
trap cleanup EXIT

# start_app HOME: starts the app and waits for its window; sets pid, win, X, Y, WIDTH, HEIGHT.
start_app()
{
    HOME=$1 "$app" > "$artefacts/app-$(date +%s%N).log" 2>&1 &
    pid=$!
    started+=("$pid")
    win=""
    for _ in $(seq 1 100); do
        win=$(xdotool search --all --pid "$pid" --name '^Cordivox$' 2> /dev/null | head -n 1)
        [ -n "$win" ] && break
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.2
    done
    if [ -z "$win" ]; then
        echo "FAIL no window titled Cordivox appeared (app $(kill -0 "$pid" 2> /dev/null && echo running || echo gone))"
        exit 1
    fi
    sleep 1.5 # first paint and the editor's first ticks
    # The window found first can be gone by now (seen under AddressSanitizer:
    # BadWindow right after the search): take the window that stands now.
    local geometry=""
    for _ in $(seq 1 25); do
        win=$(xdotool search --all --pid "$pid" --name '^Cordivox$' 2> /dev/null | head -n 1)
        if [ -n "$win" ] && geometry=$(xdotool getwindowgeometry --shell "$win" 2> /dev/null); then
            break
        fi
        geometry=""
        sleep 0.2
    done
    if [ -z "$geometry" ]; then
        echo "FAIL the Cordivox window did not stay long enough to be measured"
        exit 1
    fi
    eval "$geometry"
    # The window can still move or grow after its first paint (the saved
    # position restored, the notification bar added): clicks aim at where it
    # stands once it has kept still for a second.
    local still=0 last="$geometry"
    for _ in $(seq 1 150); do
        sleep 0.2
        geometry=$(window_now) || continue
        if [ "$geometry" = "$last" ]; then
            still=$((still + 1))
            [ "$still" -ge 5 ] && break
        else
            still=0
            last=$geometry
        fi
    done
    eval "$last"
}

# The app's window as it stands now, searched afresh (the app can replace
# its window after the first one appeared), with its geometry.
window_now()
{
    local w
    w=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Cordivox$' 2> /dev/null | head -n 1)
    [ -n "$w" ] && echo "win=$w" && xdotool getwindowgeometry --shell "$w" 2> /dev/null
}

# Where the window stands now (win, X, Y, WIDTH, HEIGHT); kept as they were if it cannot be measured.
measure_window()
{
    local geometry
    geometry=$(window_now) && eval "$geometry"
}

# wait_until SECONDS command...: polls until the command succeeds; fails after SECONDS.
wait_until()
{
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

app_gone() { ! kill -0 "$pid" 2> /dev/null; }

# Waits for the app to end by itself (however long a loaded machine takes),
# then checks that it ended well.
await_exit() # how it was asked to quit
{
    if ! wait_until 90 app_gone; then
        echo "FAIL the app did not quit after $1"
        kill -KILL "$pid"
        exit 1
    fi
    wait "$pid"
    local rc=$?
    check "the app exited cleanly after $1 (status $rc)" test "$rc" -eq 0
}

click_close() { xdotool mousemove $((X + WIDTH - 18)) $((Y + 13)) click 1; }

# A close click that went unanswered for 45 s (seen under AddressSanitizer on
# a loaded machine, like the switch's clicks below) is sent again, after the
# pointer has left the button as a hand does. A second close click on an app
# already quitting changes nothing: it lands on whatever is under the pointer.
close_again_if_unanswered()
{
    wait_until 45 app_gone && return 0
    echo "note the close click went unanswered for 45 s: clicked again"
    measure_window
    xdotool mousemove $((X + 100)) $((Y + 13))
    click_close
}

# Clicks the title bar's close button, as a user quits; waits for the process to end.
quit_app()
{
    measure_window
    click_close
    close_again_if_unanswered
    await_exit "its close button was clicked"
}

# Screen coordinates of a point of the editor.
editor_top() { echo $((Y + frame + titleBar + ($1 ? notification : 0))); }

# Clicks the "Audio Thru" switch (editor area 273, 188, 105 x 30); the
# notification bar is shown.
click_thru() { xdotool mousemove $((X + frame + 301)) $(($(editor_top 1) + 203)) click 1; }

# thru_box NAME: a picture of the switch's tick box; thru_box_changed: it
# differs from the one named "before".
thru_box() { import -window root -crop 20x20+$((X + frame + 275))+$(($(editor_top 1) + 193)) "$artefacts/thru-$1.png"; }
thru_box_changed() { thru_box now && ! compare -metric AE "$artefacts/thru-before.png" "$artefacts/thru-now.png" null: 2> /dev/null; }

# Turns the "Audio Thru" switch over and waits until the window shows it.
# Under AddressSanitizer on a loaded machine a click right after the window
# appeared has gone unanswered for over 30 s (the window drawn, the box
# unchanged): it is sent again, after the pointer has left the editor and
# come back as a hand does. Should the first click only have been late, the
# two cancel out and the third shows; the state checks that follow compare
# with what the box shows, so no count of clicks can make them pass wrongly.
toggle_thru()
{
    measure_window
    thru_box before
    local attempt
    for attempt in 1 2 3; do
        local stood="$win,$X,$Y,$WIDTH,$HEIGHT"
        measure_window
        if [ "$stood" != "$win,$X,$Y,$WIDTH,$HEIGHT" ]; then
            # The click went where the switch no longer was; the picture too.
            echo "note the window moved from $stood to $win,$X,$Y,$WIDTH,$HEIGHT"
            thru_box before
        fi
        xdotool mousemove $((X + 100)) $((Y + 13)) # the title bar
        click_thru
        if wait_until 45 thru_box_changed; then
            [ "$attempt" -gt 1 ] && echo "note the switch showed click $attempt"
            return 0
        fi
    done
    return 1
}

# A JUCE pop-up menu is a window of its own, named after its component "menu".
menu_window() { xdotool search --all --onlyvisible --pid "$pid" --name '^menu$' 2> /dev/null | head -n 1; }
menu_measured() { geometry=$(xdotool getwindowgeometry --shell "$(menu_window)" 2> /dev/null) && [ -n "$geometry" ]; }

# A picture of a small area of the screen, and whether it changed since.
area_shot() { import -window root -crop 40x6+$(($2 - 20))+$(($3 - 3)) "$artefacts/area-$1.png"; }
area_changed() { area_shot now "$1" "$2" && ! compare -metric AE "$artefacts/area-before.png" "$artefacts/area-now.png" null: 2> /dev/null; }

# Opens the title bar's options menu and clicks its last item, "Reset to
# default state": the pointer rests on the item until the menu highlights it
# (the menu is live), then clicks.
choose_reset()
{
    xdotool mousemove $((X + 30)) $((Y + 13)) click 1
    # The menu's window can be replaced right after it appears: measure the one that stands.
    check "the options menu opens" wait_until 30 menu_measured || return
    local mx my mh
    mx=$(echo "$geometry" | sed -n 's/^X=//p')
    my=$(echo "$geometry" | sed -n 's/^Y=//p')
    mh=$(echo "$geometry" | sed -n 's/^HEIGHT=//p')
    local px=$((mx + 40)) py=$((my + mh - 12))
    area_shot before "$px" "$py"
    screenshot options-menu
    xdotool mousemove "$px" "$py"
    check "the menu highlights its last item" wait_until 30 area_changed "$px" "$py"
    # A JUCE menu ignores a click in its first 250 ms.
    sleep 0.3
}

# The geometry (X=, Y=, ...) of a visible menu window other than the one at
# x = $1: a submenu beside it.
submenu_measured()
{
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$pid" --name '^menu$' 2> /dev/null); do
        geometry=$(xdotool getwindowgeometry --shell "$w" 2> /dev/null) || continue
        [ "$(echo "$geometry" | sed -n 's/^X=//p')" != "$1" ] && return 0
    done
    return 1
}

# Opens the options menu, rests on "Factory presets" until its submenu opens,
# and clicks the preset at index $1 (0 ...) there. JUCE's menu rows are 22
# pixels high, 12 to the first row's middle, a separator after the first.
choose_factory_preset() # index in the list
{
    xdotool mousemove $((X + 30)) $((Y + 13)) click 1
    check "the options menu opens" wait_until 30 menu_measured || return
    local mx my
    mx=$(echo "$geometry" | sed -n 's/^X=//p')
    my=$(echo "$geometry" | sed -n 's/^Y=//p')
    local px=$((mx + 40)) py=$((my + 88))
    area_shot before "$px" "$py"
    xdotool mousemove "$px" "$py"
    check "the menu highlights \"Factory presets\"" wait_until 30 area_changed "$px" "$py"
    check "its submenu opens" wait_until 30 submenu_measured "$mx" || return
    screenshot presets-menu
    local sx sy
    sx=$(echo "$geometry" | sed -n 's/^X=//p')
    sy=$(echo "$geometry" | sed -n 's/^Y=//p')
    local qx=$((sx + 40)) qy=$((sy + 12 + 22 * $1))
    # Into the submenu along its own row first, so no other row takes over.
    xdotool mousemove $((sx + 8)) "$py"
    area_shot before "$qx" "$qy"
    xdotool mousemove "$qx" "$qy"
    check "the submenu highlights the preset" wait_until 30 area_changed "$qx" "$qy"
    # A JUCE menu ignores a click in its first 250 ms.
    sleep 0.3
    xdotool click 1
}

screenshot() # name
{
    import -window root "$artefacts/$1-screen.png"
    import -window "$win" "$artefacts/$1.png"
}

# pixels_at_editor NAME MUTED x y RRGGBB...: editor-local points on the screen shot NAME.
pixels_at_editor()
{
    local name=$1 muted=$2
    shift 2
    local top
    top=$(editor_top "$muted")
    local args=()
    while [ $# -ge 3 ]; do
        args+=($((X + frame + $1)) $((top + $2)) "$3")
        shift 3
    done
    "$probe" pixels "$artefacts/$name-screen.png" "${args[@]}"
}

has_key() { [ "$("$probe" key-get "$1" "$2")" != "<absent>" ]; }
lacks_key() { [ "$("$probe" key-get "$1" "$2")" = "<absent>" ]; }
key_is() { [ "$("$probe" key-get "$1" "$2")" = "$3" ]; }

# state_matches SETTINGS id=value...: every listed parameter has that value in "filterState";
# all others are stored there at their defaults (a parameter missing from the state fails).
state_matches()
{
    local file=$1
    shift
    "$probe" defaults > "$artefacts/expected.txt"
    for a in "$@"; do
        local id=${a%%=*} v=${a#*=}
        sed -i "s/^$id=.*/$id=$v/" "$artefacts/expected.txt"
    done
    "$probe" state-dump "$file" > "$artefacts/actual.txt" || return 1
    diff "$artefacts/expected.txt" "$artefacts/actual.txt"
}

# The colours of the editor at points that only the editor paints there.
readonly background=1B1F24 statusBox=12151A barTrack=2A2F37 noticeYellow=FAFAD2

case $scenario in
first_start)
    home=$(new_home)
    start_app "$home"
    screenshot first-start
    check "window is the editor's width plus the frame" test "$WIDTH" -eq $((editorW + 2 * frame))
    check "window is taller by the mute notification bar" \
        test "$HEIGHT" -eq $((editorH + notification + titleBar + 2 * frame))
    check "still running with no sound card" kill -0 "$pid"
    # Notification bar above the editor, then background, status box and empty bars.
    check "mute notification bar is shown" \
        "$probe" pixels "$artefacts/first-start-screen.png" $((X + 300)) $((Y + frame + titleBar + 15)) $noticeYellow
    check "editor colours at known points" pixels_at_editor first-start 1 \
        5 5 $background  650 450 $background  440 62 $background \
        165 75 $statusBox  640 160 $statusBox  30 150 $statusBox \
        600 101 $barTrack  600 135 $barTrack
    quit_app
    settings=$(settings_of "$home")
    cp "$settings" "$artefacts/first-start.settings" 2> /dev/null
    check "settings file written at ~/.config/Cordivox.settings" test -f "$settings"
    check "settings file is XML" grep -q '<PROPERTIES>' "$settings"
    for key in filterState shouldMuteInput audioSetup windowX windowY; do
        check "settings hold \"$key\"" has_key "$settings" "$key"
    done
    check "input stays muted" key_is "$settings" shouldMuteInput 1
    # "Save current state..." opens on this file: a name with an extension, not the folder's name.
    check "a first saved state is proposed as ~/Documents/Cordivox preset.cordivox" \
        key_is "$settings" lastStateFile "$home/Documents/Cordivox preset.cordivox"
    check "saved window position is where the window was" key_is "$settings" windowX "$X"
    check "saved state holds every parameter at its default" state_matches "$settings"
    # A first start runs the best trackers: "Refined" (index 1), written out.
    check "a first start runs \"Refined\"" grep -qx 'tracker=1.0000' <("$probe" state-dump "$settings")
    # No audio reaches the app here, so its status box stays idle; these two
    # pictures show the same editor while a note sounds, to look at.
    "$probe" render "$artefacts/editor-playing-mono.png" 0.82 -18 64 0
    "$probe" render "$artefacts/editor-playing-poly.png" 0.35 -42 45 1
    ;;

state_survives_restart)
    home=$(new_home)
    start_app "$home"
    quit_app
    settings=$(settings_of "$home")
    # Values written into the stored state as the app would have saved them...
    "$probe" state-set "$settings" gate=-30 midiChannel=5 mode=1 bendOn=1 release=250 > /dev/null
    start_app "$home"
    screenshot restored
    # ...and one changed through the window: a click on the "Audio Thru" switch turns it off.
    check "the switch shows the click" toggle_thru
    screenshot thru-clicked
    quit_app
    cp "$settings" "$artefacts/after-restart.settings"
    check "restored values and the clicked switch are saved again" \
        state_matches "$settings" gate=-30.0000 midiChannel=5.0000 mode=1.0000 bendOn=1.0000 release=250.0000 audioThru=0.0000
    # A third start keeps them once more.
    start_app "$home"
    quit_app
    check "and they survive another restart" \
        state_matches "$settings" gate=-30.0000 midiChannel=5.0000 mode=1.0000 bendOn=1.0000 release=250.0000 audioThru=0.0000
    ;;

unmuted_input_stays_unmuted)
    home=$(new_home)
    start_app "$home"
    main_win=$win
    # "Settings..." at the right end of the notification bar opens the device dialog.
    xdotool mousemove $((X + WIDTH - frame - 40)) $((Y + frame + titleBar + 15)) click 1
    dialog=""
    for _ in $(seq 1 25); do
        dialog=$(xdotool search --all --pid "$pid" --name '^Audio/MIDI Settings$' 2> /dev/null | head -n 1)
        [ -n "$dialog" ] && break
        sleep 0.2
    done
    check "\"Settings...\" opens the \"Audio/MIDI Settings\" dialog" test -n "$dialog"
    if [ -n "$dialog" ]; then
        eval "$(xdotool getwindowgeometry --shell "$dialog")"
        win=$dialog
        screenshot settings-dialog
        # The "Mute audio input" toggle: top row, from 35 % of the dialog's width.
        xdotool mousemove $((X + WIDTH * 35 / 100 + 12)) $((Y + 24)) click 1
        sleep 0.5
        xdotool key Escape
        sleep 0.7
        check "Escape closes the dialog" test -z "$(xdotool search --all --pid "$pid" --name '^Audio/MIDI Settings$' 2> /dev/null)"
    fi
    win=$main_win
    eval "$(xdotool getwindowgeometry --shell "$win")"
    check "unmuting hides the notification bar" test "$HEIGHT" -eq $((editorH + titleBar + 2 * frame))
    quit_app
    settings=$(settings_of "$home")
    check "the unmuted input is saved" key_is "$settings" shouldMuteInput 0

    start_app "$home"
    screenshot unmuted
    check "after a restart: no notification bar, the window is frame, title bar and editor" \
        test "$HEIGHT" -eq $((editorH + titleBar + 2 * frame))
    check "the editor starts right under the title bar" pixels_at_editor unmuted 0 \
        5 5 $background  165 75 $statusBox
    quit_app
    check "input is still unmuted after quitting again" key_is "$settings" shouldMuteInput 0
    ;;

corrupt_settings_start_with_defaults)
    # A settings file with a non-default state, to damage in several ways.
    good_home=$(new_home)
    start_app "$good_home"
    quit_app
    good=$(settings_of "$good_home")
    "$probe" state-set "$good" gate=-30 > /dev/null
    size=$(stat -c %s "$good")

    for damage in truncated garbage bad-state empty-state; do
        home=$(new_home)
        mkdir -p "$home/.config"
        settings=$(settings_of "$home")
        case $damage in
        truncated) head -c $((size / 2)) "$good" > "$settings" ;;
        garbage) head -c 4096 /dev/urandom > "$settings" ;;
        bad-state)
            cp "$good" "$settings"
            "$probe" key-set "$settings" filterState "12.not*base64 at all" ;;
        empty-state)
            cp "$good" "$settings"
            "$probe" key-set "$settings" filterState "" ;;
        esac
        cp "$settings" "$artefacts/$damage.settings"
        start_app "$home"
        check "$damage: starts and keeps running" kill -0 "$pid"
        screenshot "$damage"
        check "$damage: the editor is drawn" pixels_at_editor "$damage" 1 5 5 $background 165 75 $statusBox
        quit_app
        check "$damage: parameters are at their defaults" state_matches "$settings"
    done
    ;;

reset_to_default_state)
    home=$(new_home)
    start_app "$home"
    quit_app
    settings=$(settings_of "$home")
    "$probe" state-set "$settings" gate=-30 velFixed=100 > /dev/null
    start_app "$home"
    choose_reset
    xdotool click 1
    # The reset removes the stored state, and the app writes its settings
    # out a few seconds after any change: once the file lacks the state, the
    # reset has run and nothing below can overtake it.
    check "the reset removes the stored state" wait_until 60 lacks_key "$settings" filterState
    check "still running after the reset" kill -0 "$pid"
    screenshot after-reset
    check "a new editor is shown" pixels_at_editor after-reset 1 5 5 $background 165 75 $statusBox
    # A change after the reset, so that a state lost on the way out shows.
    check "the switch shows the click" toggle_thru
    quit_app
    check "the defaults and the change made after the reset are stored" state_matches "$settings" audioThru=0.0000
    start_app "$home"
    quit_app
    check "and they stay after a restart" state_matches "$settings" audioThru=0.0000
    ;;

reset_pending_when_the_app_quits)
    # A reset and the close button handled in one go, as a busy app does: the
    # app is stopped while the click on the menu item and the close click queue up,
    # then continued. JUCE reads every waiting X event before any posted
    # message, so the close button is handled before the reset (which runs
    # from a message the closing menu posts), and the reset comes second.
    home=$(new_home)
    start_app "$home"
    quit_app
    settings=$(settings_of "$home")
    "$probe" state-set "$settings" gate=-30 velFixed=100 > /dev/null
    start_app "$home"
    choose_reset
    kill -STOP "$pid"
    xdotool click 1
    click_close
    kill -CONT "$pid"
    # Clicked again only if the queued click was lost: the two were then not
    # handled together, and the state check still holds for the order that ran.
    close_again_if_unanswered
    await_exit "a reset and its close click were handled together"
    check "what the app ended with is stored: the defaults" state_matches "$settings"
    ;;

state_kept_however_the_app_quits)
    # The close button, SIGTERM (a session ending, kill) and Ctrl-C (SIGINT)
    # all store the state the app ends with.
    for how in close TERM INT; do
        home=$(new_home)
        settings=$(settings_of "$home")
        start_app "$home"
        # A signal overtakes a click still waiting in the queue: first the
        # switch must show the click.
        check "$how: the switch shows the click" toggle_thru
        if [ "$how" = close ]; then
            quit_app
        else
            kill -"$how" "$pid"
            await_exit "SIG$how"
        fi
        check "$how: the change is stored" state_matches "$settings" audioThru=0.0000
        start_app "$home"
        quit_app
        check "$how: and kept after a restart" state_matches "$settings" audioThru=0.0000
    done
    ;;

tuner_view)
    home=$(new_home)
    settings=$(settings_of "$home")
    start_app "$home"
    # The "Tuner" button at the header's right end (editor area 544, 28, 100 x 30).
    click_tuner() { xdotool mousemove $((X + frame + 594)) $(($(editor_top 1) + 43)) click 1; }
    # Left of the first knob: the background, or the tuner's box over the controls' place.
    shows_at_knobs() { screenshot "$1" && pixels_at_editor "$1" 1 18 300 "$2" > /dev/null; }
    click_tuner
    check "the tuner view replaces the controls" wait_until 30 shows_at_knobs tuner $statusBox
    check "the header stays" pixels_at_editor tuner 1 5 5 $background 440 62 $background
    click_tuner
    check "switched off, the controls are back" wait_until 30 shows_at_knobs tuner-off $background
    quit_app
    check "the tuner is stored like every parameter (off)" state_matches "$settings"
    # The view while a string 12 cents sharp of A1 (110 Hz) sounds, to look at.
    "$probe" render-tuner "$artefacts/tuner-sharp.png" 110.766
    ;;

factory_preset_from_menu)
    home=$(new_home)
    settings=$(settings_of "$home")
    start_app "$home"
    # "Chords", the fourth factory preset.
    choose_factory_preset 3
    sleep 1
    screenshot after-preset
    quit_app
    "$probe" preset Chords > "$artefacts/expected.txt"
    "$probe" state-dump "$settings" > "$artefacts/actual.txt"
    check "choosing \"Chords\" set every parameter to its values" diff "$artefacts/expected.txt" "$artefacts/actual.txt"
    "$probe" defaults > "$artefacts/defaults.txt"
    check "and \"Chords\" is not what a new instance holds" test "$(cat "$artefacts/expected.txt")" != "$(cat "$artefacts/defaults.txt")"
    ;;

two_instances)
    home=$(new_home)
    start_app "$home"
    first_pid=$pid first_win=$win first_X=$X first_Y=$Y first_WIDTH=$WIDTH
    start_app "$home"
    check "a second instance opens its own window" test "$win" != "$first_win"
    check "the first instance keeps running" kill -0 "$first_pid"
    quit_app
    pid=$first_pid win=$first_win X=$first_X Y=$first_Y WIDTH=$first_WIDTH
    quit_app
    ;;

*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac

echo "$scenario: $failures failed check(s); artefacts in $artefacts"
[ "$failures" -eq 0 ]
