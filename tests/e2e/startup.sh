#!/usr/bin/env bash
# Start-up and the list path: how the argument text becomes the list, and what
# happens when there is none or it cannot be read yet.
. "$(dirname "$0")/lib.sh"

start_up_failures_delete_nothing() {
    local dir="$work/keep" text
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    for text in "" '"' "$(winpath "$dir/missing.lst")" \
        "\"$(winpath "$dir/list.txt")\" /extra"; do
        start_run "$text"
        wait_run
        # Ends at once, not after a run; that no tick came is shown by
        # nothing having gone. Its own time: Wine's start of launch.exe is
        # no part of it.
        between "$run_life_ms" 0 8000 "start-up failure with argument text [$text]"
        there "$dir/a.txt"
        there "$dir/list.txt"
    done
}

list_path_over_128_bytes() {
    local dir list len
    dir="$work/$(printf 'd%.0s' $(seq 60))/$(printf 'e%.0s' $(seq 60))"
    make_file "$dir/a.txt"
    list="$dir/uninstall-list-with-a-long-name.txt"
    write_list "$list" "$dir/a.txt"
    len=$(winpath "$list" | wc -c)
    [ "$len" -gt 128 ] || fail "list path only $len bytes"
    note "list path of $len bytes"
    start_run "\"$(winpath "$list")\""
    wait_run
    gone "$dir"
}

# The passes leave the current directory in tree\a; shut-down must delete the
# list it opened, not the namesake sub\list.txt there.
relative_list_path_from_another_directory() {
    make_file "$work/tree/a/b/x.txt"
    make_file "$work/tree/a/sub/list.txt"
    write_list "$work/start/sub/list.txt" "$work/tree/a/b/x.txt"
    start_run 'sub\list.txt' "$work/start"
    wait_run
    gone "$work/tree/a/b"
    gone "$work/start/sub"
    there "$work/tree/a/sub/list.txt"
}

# A quoted list path of 259 units. Cut to 257 it named "...\user.cfg." and so
# the user's own user.cfg: that must stay, and the real list must go.
long_quoted_list_path_is_taken_whole() {
    local base="$work/cfg" pad dir list
    pad=$(( 259 - $(winpath "$base/x/user.cfg.ul" | wc -c) ))
    dir="$base/x$(printf 'p%.0s' $(seq "$pad"))"
    list="$dir/user.cfg.ul"
    [ "$(winpath "$list" | wc -c)" -eq 259 ] || fail "list path not 259 units"
    make_file "$dir/user.cfg"
    make_file "$dir/app.dll"
    write_list "$list" "$dir/app.dll"
    start_run "\"$(winpath "$list")\""
    wait_run
    there "$dir/user.cfg"
    gone "$dir/app.dll"
    gone "$list"
}

held_list_is_read_once_the_installer_closes_it() {
    local dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    hold "$dir/list.txt" none
    start_run "\"$(winpath "$dir/list.txt")\""
    # Past the first tick or two, whatever Wine's start takes: none read the list.
    sleep 8
    there "$dir/a.txt"
    release
    wait_run
    gone "$dir"
    between "$run_ms" 8000 30000 "first pass after the release"
}

# The installer still writes the list, sharing read and write, when it starts
# UnloadRX: the list is read at the first pass all the same.
list_held_open_for_writing_is_read_at_once() {
    local dir="$work/app" first
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    hold "$dir/list.txt" write
    start_run "\"$(winpath "$dir/list.txt")\""
    first=$(wait_gone "$dir/a.txt" 10000)
    note "a.txt went at $first ms, the list still held"
    between "$first" 2500 8000 "first pass"
    release
    wait_run
}

# Held without sharing until after the 50th tick, the list is never read: it
# is the only record of what was left, so it stays, free as it is by the end.
list_held_for_the_whole_run_is_kept() {
    local dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    hold "$dir/list.txt" none
    start_run "\"$(winpath "$dir/list.txt")\""
    # The 50th tick comes about 151 s from here, the end about 154 s.
    sleep 152.5
    release
    wait_run
    between "$run_ms" 152600 160000 "whole run"
    there "$dir/list.txt"
    there "$dir/a.txt"
}

# The uninstaller waits for UnloadRX's record: the window's title, the list
# path as the argument text gave it, names outside the code page and all
# (FindWindowW must find it by that exact text), within a second or two.
window_takes_the_list_path_as_title_once_recorded() {
    local dir="$work/Démo Ω 表示" expected at
    make_file "$work/plain/a.txt" # held by an ANSI helper: a name it can give
    write_list "$dir/uninstall.lst" "$work/plain/a.txt"
    hold "$work/plain/a.txt" rw
    expected=$(winpath "$dir/uninstall.lst")
    start_run "\"$expected\""
    wait_until 30000 "the window's title" sh -c '[ "$(wine "$0/sender.exe" title | tr -d "\r")" = "$1" ]' \
        "$E2E_HELPERS" "$expected"
    at=$(( $(now_ms) - run_start ))
    note "titled by $at ms"
    there "$work/plain/a.txt"
    release
    wait_run
    gone "$dir/uninstall.lst"
}

#        case                                            check
e2e_case window_takes_the_list_path_as_title_once_recorded window_takes_the_list_path_as_title_once_recorded
e2e_case start_up_failures_delete_nothing                start_up_failures_delete_nothing
e2e_case list_path_over_128_bytes                        list_path_over_128_bytes
e2e_case relative_list_path_from_another_directory       relative_list_path_from_another_directory
e2e_case long_quoted_list_path_is_taken_whole            long_quoted_list_path_is_taken_whole
e2e_case held_list_is_read_once_the_installer_closes_it  held_list_is_read_once_the_installer_closes_it
e2e_case list_held_open_for_writing_is_read_at_once      list_held_open_for_writing_is_read_at_once
e2e_case --cost 160 list_held_for_the_whole_run_is_kept  list_held_for_the_whole_run_is_kept
e2e_main "$@"
