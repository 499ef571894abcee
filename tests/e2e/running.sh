#!/usr/bin/env bash
# A program that keeps running while its uninstall finishes: its image and
# the DLL it loaded are moved out of the way, so that its directory goes,
# and they go themselves once let go, or at the next restart.
. "$(dirname "$0")/lib.sh"

# run_installed DIR SECONDS: app.exe (a running program) started from DIR
# with DIR/held.dll loaded, until release or SECONDS.
run_installed() {
    local dir=$1
    cp "$E2E_HELPERS/running.exe" "$dir/app.exe"
    cp "$E2E_HELPERS/plant.dll" "$dir/held.dll"
    rm -f "$ctl/ready" "$ctl/release"
    # Started from elsewhere: a program's current directory could not go.
    (cd "$work" && wine "$dir/app.exe" "$(winpath "$dir/held.dll")" "$(winpath "$ctl/ready")" \
        "$(winpath "$ctl/release")" "$2") &
    pids+=($!)
    wait_until 30000 "the program to start" test -e "$ctl/ready"
    # plant.dll leaves a marker beside itself: no file of the install.
    rm -f "$dir/held.dll.loaded"
}

# UnloadRX.exe where an installer puts it: a directory of its own outside
# the install, on the same volume.
place_unloadrx() {
    mkdir -p "$work/tools"
    cp "$UNLOADRX_EXE" "$work/tools/UnloadRX.exe"
    UNLOADRX_EXE=$work/tools/UnloadRX.exe
}

held_files() { find "$work/tools" -mindepth 2 -type f 2>/dev/null | sort; }

program_ends_during_the_run() {
    local dir="$work/App" log=$work/run.log moved
    mkdir -p "$dir"
    make_file "$dir/data.txt"
    run_installed "$dir" 60
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/data.txt"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_gone "$dir/app.exe" 10000 > /dev/null
    # The list follows them, and the install directory goes at that pass
    # while the program runs on.
    note "the install directory went at $(wait_gone "$dir" 2000) ms"
    kill -0 "${pids[-1]}" || fail "the program ended"
    moved=$(held_files)
    note "moved: $moved"
    [ "$(echo "$moved" | wc -l)" = 3 ] || fail "app.exe, held.dll and the list moved, not: $moved"
    release
    wait_run
    sed 's/^/    /' "$log" >> "$work/notes.txt"
    gone "$dir"
    [ -z "$(held_files)" ] || fail "left: $(held_files)"
    [ -z "$(find "$work/tools" -mindepth 1 -type d)" ] || fail "the holding directory stays"
}

# The program runs on past the run: the restart deletes exactly what was
# moved, and a file a reinstall put at the old place survives it.
program_runs_past_the_run() {
    local dir="$work/App" log=$work/run.log pending
    mkdir -p "$dir"
    run_installed "$dir" 400
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_gone "$dir/app.exe" 10000 > /dev/null
    make_file "$dir/app.exe"   # a reinstall's, at the old place
    wait_run
    sed 's/^/    /' "$log" >> "$work/notes.txt"
    grep -q "left: .*App.held.dll: moved out, still in use" <(tr -d '\r' < "$log") ||
        fail "the log has no left: line for the moved DLL"
    pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
    note "pending: $pending"
    echo "$pending" | grep -q 'UnloadRX-held-' || fail "nothing scheduled"
    echo "$pending" | grep -qi 'App\\app.exe' && fail "the old place was scheduled"
    release
    wineserver -w
    wineboot -r > /dev/null 2>&1 || true
    wineserver -w
    [ -z "$(find "$work/tools" -mindepth 1 2>/dev/null | grep -v 'UnloadRX.exe$')" ] ||
        fail "after the restart: $(find "$work/tools" -mindepth 1)"
    there "$dir/app.exe"
}

# A new install writes beside the running program before the first pass: in
# its tree nothing is deleted, but the old program's image and DLL,
# unchanged since the start, still move out, each with a copy of it put in
# its place: an installer that waits for the name can write its own at once,
# one that skipped the file keeps an install that starts.
new_install_beside_the_running_program() {
    local dir="$work/App" log=$work/run.log exe_inode dll_inode
    mkdir -p "$dir"
    make_file "$dir/data.txt"
    run_installed "$dir" 120
    place_unloadrx
    exe_inode=$(stat -c %i "$dir/app.exe")
    dll_inode=$(stat -c %i "$dir/held.dll")
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/data.txt"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "list encoding: " 30000 # the snapshot is taken
    make_file "$dir/new.dll"   # the new version's
    wait_log "$log" "pass 1 done" 30000
    [ "$(held_files | wc -l)" = 2 ] || fail "the image and the DLL are not moved out: $(held_files)"
    [ "$(stat -c %i "$dir/app.exe")" != "$exe_inode" ] || fail "app.exe is not a copy"
    [ "$(stat -c %i "$dir/held.dll")" != "$dll_inode" ] || fail "held.dll is not a copy"
    there "$dir/data.txt"
    there "$dir/new.dll"
    release
    wait_run
    there "$dir/new.dll"
    there "$dir/data.txt"
    there "$dir/app.exe"
    there "$dir/held.dll"
    [ -z "$(find "$dir" -name '*UnloadRX-copy*')" ] || fail "a copy under its own name stays"
    [ -z "$(held_files)" ] || fail "left: $(held_files)"
}

#        case                                             check
e2e_case program_ending_during_the_run_leaves_nothing   program_ends_during_the_run
e2e_case a_new_install_beside_a_running_program_lets_it_move new_install_beside_the_running_program
e2e_case --cost 160 program_running_past_the_run_goes_at_the_restart program_runs_past_the_run
e2e_main "$@"
