#!/usr/bin/env bash
# Timing and retries: when the passes come, how a held file is retried, and
# how long a run may last.
. "$(dirname "$0")/lib.sh"

# The list lies in the directory it cleans and names a program that is still
# running and a text file; the program ends after the first pass.
held_program_goes_once_released() {
    local share=$1
    local dir="$work/Program Files/App"
    make_file "$dir/app.exe"
    make_file "$dir/readme.txt"
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/readme.txt"
    hold "$dir/app.exe" "$share"
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    local first
    first=$(wait_gone "$dir/readme.txt" 15000)
    note "pass 1 deleted the text file at $first ms"
    there "$dir/app.exe"
    between "$first" 2500 8000 "first pass"
    release
    wait_run
    between "$run_ms" 5500 14000 "whole run"
    gone "$dir"
    there "$work/Program Files"
}

held_for_the_whole_run() {
    local dir="$work/app"
    make_file "$dir/locked.dll"
    make_file "$dir/other.txt"
    write_list "$dir/list.txt" "$dir/locked.dll" "$dir/other.txt"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    # 51 intervals of 3 s (153 s), plus 50 short passes and the start of Wine.
    # The lower bound leaves a second for timers that fire early, and still
    # tells a run that ended at the 50th tick (150 s).
    between "$run_ms" 152000 175000 "whole run"
    there "$dir/locked.dll"
    gone "$dir/other.txt"
    gone "$dir/list.txt"
}

# A list so long that a pass takes seconds (100,000 lines), most of a minute
# (50 MB, 1,000,000 lines), or whose snapshot and first pass take most of
# the run (200,000 directory lines, each an empty directory in the list's
# own); one file stays held. Every part of the run keeps its deadline: it
# ends about 153 s after its start plus one interval, not 50 long passes
# later. Meanwhile another program asks the window for an answer (WM_NULL,
# 250 ms at most) every 100 ms: every one is answered, but where Wine's own
# call takes that long: its first read of a directory of 200,000 names.
huge_list_ends_on_time() {
    local size=$1 dir="$work/big" line lines probe
    make_file "$dir/locked.dll"
    line="$(winpath "$dir/absent")\\a-file-that-is-no-longer-there.txt"
    case $size in
    100000_lines) lines=99999 ;;
    1000000_lines) lines=999999 ;;
    50_mb) lines=$(( 50 * 1024 * 1024 / (${#line} + 2) )) ;;
    200000_directories) lines=0 ;;
    esac
    {
        printf '%s\r\n' "$(winpath "$dir/locked.dll")"
        # From the environment: awk -v would take the backslashes for escapes.
        LINE=$line awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "%s\r\n", ENVIRON["LINE"] }'
        if [ "$size" = 200000_directories ]; then
            DIR=$(winpath "$dir") awk 'BEGIN { for (i = 0; i < 200000; i++) printf "%s\\d%d\\\r\n", ENVIRON["DIR"], i }'
        fi
    } > "$dir/list.txt"
    [ "$size" != 200000_directories ] || (cd "$dir" && seq -f 'd%.0f' 0 199999 | xargs mkdir)
    note "list of $(wc -l < "$dir/list.txt") lines, $(stat -c %s "$dir/list.txt") bytes"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    probe=$(sender probe 100 250)
    wait_run
    note "$probe"
    between "$run_ms" 150000 160000 "whole run"
    there "$dir/locked.dll"
    local unanswered=${probe#*unanswered=}
    unanswered=${unanswered%% *}
    [ -n "$unanswered" ] || fail "no probe: $probe"
    [ "$unanswered" -le "$( [ "$size" = 200000_directories ] && echo 3 || echo 0)" ] ||
        fail "the window did not answer: $probe"
    rm -rf "$dir"
}

# 50,000 directory lines, each an empty directory in the list's own, and
# one free file; nothing held. The record and one pass do it all: the free
# file goes, every directory goes, and the run ends after its first pass,
# before the run's deadline (51 intervals of 3 s) could cut it: a pass the
# deadline cuts ends the run no sooner than that. (On this kind of machine
# 100,000 took 88 to 137 s from one run to the next and 150,000 118 to
# 156 s, at the deadline on a loaded one: the case asks for what its name
# says with room to spare. At 200,000 the deadline cuts the first pass.)
nothing_held_ends_after_one_pass() {
    local dir="$work/big" left
    make_file "$dir/free.dll"
    {
        printf '%s\r\n' "$(winpath "$dir/free.dll")"
        DIR=$(winpath "$dir") awk 'BEGIN { for (i = 0; i < 50000; i++) printf "%s\\d%d\\\r\n", ENVIRON["DIR"], i }'
    } > "$dir/list.txt"
    (cd "$dir" && seq -f 'd%.0f' 0 49999 | xargs mkdir)
    start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    [ "$run_rc" = 0 ] || fail "exit code $run_rc"
    [ -n "${run_life_ms:-}" ] || fail "the run's own time was not told"
    [ "$run_life_ms" -lt 153000 ] || fail "the run lasted $run_life_ms ms, its whole time: its first pass did not finish the list"
    gone "$dir/free.dll"
    if [ -d "$dir" ]; then
        left=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | wc -l)
        fail "the list's directory stays, with $left directories in it"
    fi
}

# log_ms LOG TEXT: the time of day, in ms, of LOG's first line with TEXT.
log_ms() {
    tr -d '\r' < "$1" | awk -v text="$2" 'index($0, text) {
        split($2, t, ":"); printf "%d\n", (t[1] * 3600 + t[2] * 60 + t[3]) * 1000; exit }'
}

# An install tree of 20,000 directories, the list in it, one file listed:
# on a volume that keeps change times the title that the uninstaller waits
# for comes once the listed file is named (its directory read), not after
# the walk over the tree, which follows (about 6 s here, 9 s on a loaded
# machine); the listed file goes at the pass after it. (The title comes
# 0.05 s after the start when idle, 0.4 s on a loaded machine: the window,
# the known folders and the read of the root's 20,000 names.)
big_tree_is_signalled_before_its_walk() {
    local dir="$work/App" log=$work/run.log started recorded walked pass
    make_file "$dir/app.dll"
    (cd "$dir" && seq -f 'd%.0f' 0 19999 | xargs mkdir)
    write_list "$dir/uninstall.lst" "$dir/app.dll"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_run
    started=$(log_ms "$log" " started")
    recorded=$(log_ms "$log" "recorded: ")
    walked=$(log_ms "$log" "the record's walk is done")
    pass=$(log_ms "$log" "pass 1 (timer)")
    [ -n "$started" ] && [ -n "$recorded" ] && [ -n "$walked" ] && [ -n "$pass" ] ||
        fail "the log lacks a line: $(tr -d '\r' < "$log" | head -12)"
    note "title $((recorded - started)) ms after the start; walk done at $((walked - started)) ms; pass 1 at $((pass - started)) ms"
    [ $((recorded - started)) -lt 1500 ] || fail "the title came $((recorded - started)) ms after the start"
    [ $((walked - recorded)) -gt 2000 ] || fail "the title waited for the walk: $((walked - recorded)) ms before its end"
    gone "$dir/app.dll"
    there "$dir/d19999"   # not listed
}

#        case                                 check                            data
e2e_case typical_held_without_delete_sharing  held_program_goes_once_released  rw
e2e_case typical_held_without_any_sharing     held_program_goes_once_released  none
e2e_case --cost 175 held_for_the_whole_run    held_for_the_whole_run
e2e_case --cost 160 --serial list_of_100000_lines_ends_on_time  huge_list_ends_on_time  100000_lines
e2e_case --cost 160 --serial list_of_50_mb_ends_on_time         huge_list_ends_on_time  50_mb
e2e_case --cost 160 --serial list_of_1000000_lines_ends_on_time      huge_list_ends_on_time  1000000_lines
e2e_case --cost 160 --serial list_of_200000_directories_ends_on_time huge_list_ends_on_time 200000_directories
e2e_case --cost 60 --serial list_of_50000_directories_nothing_held_ends_after_one_pass nothing_held_ends_after_one_pass
e2e_case --cost 30 tree_of_20000_directories_is_signalled_before_its_walk big_tree_is_signalled_before_its_walk
e2e_main "$@"
