# lib.sh: what every end-to-end script sources. A script is one area; it
# defines its checks as functions, registers each case with e2e_case and ends
# with e2e_main "$@". See tests/README.md.
#
#   AREA.sh --list         the area's cases, one "NAME COST SERIAL" a line (for
#                          ctest)
#   AREA.sh CASE DISPLAY   runs one case under an X server of its own (xvfb-run
#                          tries DISPLAY first), in a copy of the base prefix of
#                          its own, so that finding the window by its class can
#                          only reach this run
#
# Environment: UNLOADRX_EXE, E2E_HELPERS, E2E_BASE_PREFIX, E2E_WORK.
set -euo pipefail

E2E_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_area=$(basename "$0" .sh)
e2e_names=()
declare -A e2e_commands=() e2e_costs=() e2e_serial=()

# e2e_case [--cost N] [--serial] NAME FUNCTION [ARG...]: the case NAME runs
# FUNCTION with ARGs. Cases that differ only in data are rows calling one
# function. COST tells ctest which long cases to start first (the seconds
# they take); a --serial case keeps a processor busy for long, so ctest runs
# it alone, where it cannot slow the timing of others.
e2e_case() {
    local cost=1 serial=0
    while [ "${1#--}" != "$1" ]; do
        case $1 in
        --cost) cost=$2; shift 2 ;;
        --serial) serial=1; shift ;;
        *) echo "e2e_case: no option $1" >&2; exit 2 ;;
        esac
    done
    local name=$1
    shift
    e2e_names+=("$name")
    e2e_costs[$name]=$cost
    e2e_serial[$name]=$serial
    e2e_commands[$name]=$(printf '%q ' "$@")
}

e2e_main() {
    if [ "${1:-}" = --list ]; then
        local name
        for name in "${e2e_names[@]}"; do
            echo "$name ${e2e_costs[$name]} ${e2e_serial[$name]}"
        done
        return 0
    fi
    [ $# -eq 2 ] || { echo "usage: $0 --list | CASE DISPLAY" >&2; exit 2; }
    case_name=$1
    [ -n "${e2e_commands[$case_name]:-}" ] || { echo "no case $case_name in $e2e_area" >&2; exit 2; }
    if [ -z "${E2E_UNDER_X:-}" ]; then
        export E2E_UNDER_X=1
        exec xvfb-run -a -n "$2" -s "-screen 0 1024x768x24" "$0" "$@"
    fi
    e2e_prefix
    eval "${e2e_commands[$case_name]}"
    note "passed"
}

# The case's own prefix: hard links make the copy cheap (the prefix is about
# 600 MB). Files that Wine writes get copies of their own; the registry it
# saves by a new file anyway.
e2e_prefix() {
    work=$E2E_WORK/$e2e_area.$case_name
    ctl=$work/ctl
    pids=()
    releases=() # more release files a case made, touched at the end too
    rm -rf "$work"
    mkdir -p "$ctl"
    cp -al "$E2E_BASE_PREFIX" "$work/prefix"
    local f
    for f in system.reg user.reg userdef.reg .update-timestamp; do
        if [ -e "$work/prefix/$f" ]; then
            rm "$work/prefix/$f"
            cp -p "$E2E_BASE_PREFIX/$f" "$work/prefix/$f"
        fi
    done
    export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
    trap e2e_finish EXIT
}

# e2e_prefix64: the case goes on in a 64-bit prefix of its own (made
# fresh, about 20 s), where UnloadRX runs under WOW64. Such a case is
# --serial: making the prefix loads the machine as no other case does.
e2e_prefix64() {
    rm -rf "$work/prefix"
    WINEARCH=win64 "$E2E_SOURCE/../win/make-prefix" "$work/prefix" > /dev/null
    export WINEARCH=win64
}

e2e_finish() {
    local p
    touch "$ctl/release"
    for p in "${releases[@]}"; do touch "$p"; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    wineserver -w 2>/dev/null || true
    # E2E_KEEP=1 keeps the prefix, to look at what a failed case left.
    [ -n "${E2E_KEEP:-}" ] || rm -rf "$work/prefix"
}

# --- Checks ------------------------------------------------------------------

# Both also go to $work/notes.txt, which outlives the case: what it measured.
fail() { echo "FAIL [$e2e_area.$case_name]: $*" | tee -a "$work/notes.txt" >&2; exit 1; }
note() { echo "[$e2e_area.$case_name] $*" | tee -a "$work/notes.txt"; }
gone() { [ ! -e "$1" ] || fail "still there: $1"; }
there() { [ -e "$1" ] || fail "gone: $1"; }
# between VALUE LOW HIGH WHAT: VALUE (ms) lies in LOW..HIGH.
between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ] || fail "$4: $1 ms, expected $2..$3 ms"; }

# --- Files and lists -----------------------------------------------------------

winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# cpath PATH: as winpath, but by the prefix's C: where PATH lies in it (a
# shorter path, for names near the 260 units a program's own calls take).
cpath() {
    local p=$1
    [ "${p#"$WINEPREFIX"/drive_c/}" != "$p" ] || { winpath "$p"; return; }
    p=${p#"$WINEPREFIX"/drive_c/}
    printf 'C:\\%s' "${p//\//\\}"
}
# Milliseconds on the system's uptime clock (to 10 ms): the time of day can be
# stepped while a run goes on (a virtual machine's clock being set), this not.
now_ms() {
    local up rest
    read -r up rest < /proc/uptime
    echo $(( 10#${up/./} * 10 ))
}
make_file() { mkdir -p "$(dirname "$1")"; printf 'data\r\n' > "$1"; }
# make_image FILE [TAG]: an executable image, as an installer writes one (a
# helper's exe, TAG after it so that versions differ); image_tag FILE: its TAG.
make_image() { mkdir -p "$(dirname "$1")"; { cat "$E2E_HELPERS/holder.exe"; printf '%s' "${2:-}"; } > "$1"; }
image_tag() { tail -c +$(( $(stat -c %s "$E2E_HELPERS/holder.exe") + 1 )) "$1"; }

# write_list LIST PATH...: the list an installer writes, CR LF line ends.
write_list() {
    local list=$1 p
    shift
    mkdir -p "$(dirname "$list")"
    : > "$list"
    for p in "$@"; do printf '%s\r\n' "$(winpath "$p")" >> "$list"; done
}

# write_list_as ENCODING LIST PATH...: the list in UTF-8 or UTF-16 LE with the
# byte order mark installers write, or UTF-16 LE without it (utf16le-nobom),
# CR LF line ends.
write_list_as() {
    local encoding=$1 list=$2 p
    shift 2
    mkdir -p "$(dirname "$list")"
    {
        for p in "$@"; do printf '%s\r\n' "$(winpath "$p")"; done
    } > "$list.utf8"
    case $encoding in
    utf8) { printf '\xEF\xBB\xBF'; cat "$list.utf8"; } > "$list" ;;
    utf16le) { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$list.utf8"; } > "$list" ;;
    utf16le-nobom) iconv -f UTF-8 -t UTF-16LE "$list.utf8" > "$list" ;;
    *) fail "no encoding $encoding" ;;
    esac
    rm "$list.utf8"
}

# --- Waiting ---------------------------------------------------------------------

# wait_until MAXMS WHAT COMMAND...: COMMAND succeeds within MAXMS. A deadline,
# not a count of tries: under load one try (a Wine program's start) can take
# seconds.
wait_until() {
    local max=$1 what=$2 deadline
    deadline=$(( $(now_ms) + max ))
    shift 2
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "waited $(( max / 1000 )) s in vain for $what"
        sleep 0.05
    done
}

# in_log LOG TEXT: the log has a line with TEXT, byte for byte.
in_log() { [ -e "$1" ] && LC_ALL=C grep -aqF -- "$2" "$1"; }
# wait_log LOG TEXT MAXMS: waits until the run has written TEXT; a run's own
# events, told by its log, are what a case waits on, not the time they take.
wait_log() { wait_until "$3" "\"$2\" in $1" in_log "$1" "$2"; }

# --- Other programs --------------------------------------------------------------

# hold FILE SHARE: a running program keeps FILE open until release or 400 s.
# SHARE is rw (read and write sharing, never delete), none, or write (opened
# for writing too, sharing read and write: an installer still writing a list).
hold() {
    rm -f "$ctl/ready" "$ctl/release"
    wine "$E2E_HELPERS/holder.exe" "$(winpath "$1")" "$2" "$(winpath "$ctl/ready")" \
        "$(winpath "$ctl/release")" 400000 &
    pids+=($!)
    wait_until 30000 "the holder to take $1" test -e "$ctl/ready"
}
release() { touch "$ctl/release"; }

sender() { wine "$E2E_HELPERS/sender.exe" "$@" | tr -d '\r'; }

# post_and_wait MSG WPARAM WHAT: posts from outside; the window must go at once.
post_and_wait() {
    local out
    out=$(sender postwait "$1" "$2")
    note "$out"
    between "${out#gone_after_ms=}" 0 1500 "window gone after $3"
}

# --- The run -----------------------------------------------------------------------

# start_run ARGTEXT [DIR]: starts UnloadRX with exactly ARGTEXT as its argument
# text, from DIR as current directory; wait_run collects exit code and times
# (run_rc; run_ms from start_run, run_life_ms from UnloadRX's own start) and
# fails on an exit code other than 0. With standard_user set, as a standard
# user (the restricted token).
start_run() {
    local -a via=()
    printf '%s' "$1" > "$ctl/args"
    # A standard user's run: launch.exe, and the run it starts, with its token.
    [ -z "${standard_user:-}" ] || via=("$E2E_HELPERS/restricted.exe")
    run_start=$(now_ms)
    (
        cd "${2:-$work}"
        rc=0
        if [ ${#via[@]} -gt 0 ]; then
            wine "${via[@]}" "$(winpath "$E2E_HELPERS/launch.exe")" "$(cpath "$UNLOADRX_EXE")" \
                "$(winpath "$ctl/args")" > "$ctl/launch.out" || rc=$?
        else
            wine "$E2E_HELPERS/launch.exe" "$(cpath "$UNLOADRX_EXE")" "$(winpath "$ctl/args")" \
                > "$ctl/launch.out" || rc=$?
        fi
        echo "$rc" > "$ctl/rc"
    ) &
    run_pid=$!
}
wait_run() {
    wait "$run_pid"
    run_ms=$(( $(now_ms) - run_start ))
    run_rc=$(cat "$ctl/rc")
    run_life_ms=$(tr -d '\r' < "$ctl/launch.out" | sed -n 's/^lifetime_ms=//p')
    note "exit code $run_rc after $run_ms ms (its own: ${run_life_ms:-?} ms)"
    [ "$run_rc" = 0 ] || fail "exit code $run_rc"
}

# wait_gone FILE MAXMS: prints the ms since the run started when FILE went.
wait_gone() {
    local deadline=$(( $(now_ms) + $2 ))
    while [ -e "$1" ]; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "not deleted in time: $1"
        sleep 0.05
    done
    echo $(( $(now_ms) - run_start ))
}
