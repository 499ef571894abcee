#!/usr/bin/env bash
# Outside control: what other programs can do to a run through its window.
. "$(dirname "$0")/lib.sh"

command_runs_a_pass_at_once() {
    local dir="$work/app"
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    start_run "$(winpath "$dir/list.txt")"
    post_and_wait 0x111 100 "the command"
    wait_run
    gone "$dir"
}

close_ends_the_run_and_deletes_the_list() {
    local dir="$work/app"
    make_file "$dir/locked.exe"
    write_list "$dir/list.txt" "$dir/locked.exe"
    hold "$dir/locked.exe" rw
    start_run "$(winpath "$dir/list.txt")"
    post_and_wait 0x10 0 "WM_CLOSE"
    wait_run
    there "$dir/locked.exe"
    gone "$dir/list.txt"
}

hidden_window_ignores_messages_not_its_own() {
    local dir="$work/app" out posted deleted
    make_file "$dir/a.txt"
    write_list "$dir/list.txt" "$dir/a.txt"
    start_run "$(winpath "$dir/list.txt")"
    # Found within moments of its creation; then a WM_TIMER of another
    # identifier and WM_COMMAND 100 with a notification code. Taken for ours,
    # either would run a pass at once instead of at the first tick.
    out=$(sender find post 0x113 2 post 0x111 0x10064)
    posted=$(now_ms)
    note "$out"
    # WS_POPUP | WS_DLGFRAME, and WS_CLIPSIBLINGS that the system adds to
    # every top-level window; centred on the 1024x768 screen.
    [ "$out" = "class=UnloadRXClass visible=0 style=0x84400000 rect=312,344,400,80" ] ||
        fail "window: $out"
    deleted=$(( run_start + $(wait_gone "$dir/a.txt" 10000) ))
    between $(( deleted - posted )) 1000 10000 "deletion after the messages"
    wait_run
    gone "$dir"
}

# Each command runs a pass at once and re-arms the timer, so no tick ever
# comes; the passes they run still count, and the 51st ends the run.
commands_every_second_still_end_after_50_passes() {
    local dir="$work/app" out
    make_file "$dir/locked.dll"
    write_list "$dir/list.txt" "$dir/locked.dll"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/list.txt")\""
    out=$(sender repeat 0x111 100 1000)
    note "$out"
    wait_run
    # 50 passes a second apart, from the first post on; without the count the
    # run never ends (the sender would give up at 400 s).
    between "$run_ms" 45000 90000 "whole run"
    there "$dir/locked.dll"
    gone "$dir/list.txt"
}

#        case                                             check
e2e_case command_from_outside_runs_a_pass_at_once         command_runs_a_pass_at_once
e2e_case close_from_outside_ends_the_run_and_deletes_the_list close_ends_the_run_and_deletes_the_list
e2e_case hidden_window_ignores_messages_not_its_own       hidden_window_ignores_messages_not_its_own
e2e_case --cost 90 commands_from_outside_every_second_still_end_after_50_passes \
                                                          commands_every_second_still_end_after_50_passes
e2e_main "$@"
