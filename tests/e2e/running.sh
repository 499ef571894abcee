#!/usr/bin/env bash
# A program that keeps running while its uninstall finishes: its image and
# the DLL it loaded are moved out of the way, so that its directory goes,
# and they go themselves once let go, or at the next restart.
. "$(dirname "$0")/lib.sh"

# run_installed DIR SECONDS [NAME [MIB]]: app.exe (a running program; NAME if
# given, MIB MiB of data after its image if given) started from DIR with
# DIR/held.dll loaded, until release or SECONDS.
run_installed() {
    local dir=$1 name=${3:-app.exe}
    cp "$E2E_HELPERS/running.exe" "$dir/$name"
    [ -z "${4:-}" ] || truncate -s "+$(( $4 * 1024 * 1024 ))" "$dir/$name"
    cp "$E2E_HELPERS/plant.dll" "$dir/held.dll"
    rm -f "$ctl/ready" "$ctl/release"
    # Started from elsewhere: a program's current directory could not go.
    (cd "$work" && wine "$(cpath "$dir/$name")" "$(cpath "$dir/held.dll")" "$(winpath "$ctl/ready")" \
        "$(winpath "$ctl/release")" "$2") &
    pids+=($!)
    wait_until 30000 "the program to start" test -e "$ctl/ready"
    # plant.dll leaves a marker beside itself: no file of the install.
    rm -f "$dir/held.dll.loaded"
}

# run_installed_in DIR SECONDS: the same, started with DIR as its current
# directory, as a shortcut whose "Start in" is the install directory does.
run_installed_in() {
    local dir=$1
    cp "$E2E_HELPERS/running.exe" "$dir/app.exe"
    cp "$E2E_HELPERS/plant.dll" "$dir/held.dll"
    rm -f "$ctl/ready" "$ctl/release"
    (cd "$dir" && wine "$dir/app.exe" "$(winpath "$dir/held.dll")" "$(winpath "$ctl/ready")" \
        "$(winpath "$ctl/release")" "$2") &
    pids+=($!)
    wait_until 30000 "the program to start" test -e "$ctl/ready"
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
    wait_log "$log" "recorded: " 30000
    make_image "$dir/new.dll" v2   # the new version's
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

# A line names the running image by its 8.3 name while a new install writes
# beside it: the copy left in its place takes the image's own long name,
# so that the install still holds "application file.exe".
a_copy_left_for_a_new_install_keeps_the_files_own_name() {
    local dir="$work/App" log=$work/run.log short
    mkdir -p "$dir"
    run_installed "$dir" 120 "application file.exe"
    place_unloadrx
    short=$(wine "$E2E_HELPERS/folders.exe" /short "$(winpath "$dir/application file.exe")" | tr -d '\r')
    [ -n "$short" ] && [ "${short##*\\}" != "application file.exe" ] || fail "no 8.3 name: $short"
    printf '%s\r\n' "$short" "$(winpath "$dir/held.dll")" > "$dir/uninstall.lst"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "recorded: " 30000
    make_image "$dir/new.dll" v2   # the new version's
    wait_log "$log" "a copy of it put in its place" 30000
    release
    wait_run
    there "$dir/application file.exe"
    [ ! -e "$dir/${short##*\\}" ] || fail "the copy took the line's name: ${short##*\\}"
    [ "$(find "$dir" -maxdepth 1 -type f | wc -l)" = 3 ] || fail "in the install: $(ls "$dir")"
}

# The running program writes while its uninstall waits for it, as programs
# do: before the first pass a log in a directory of its own and its settings
# saved through a temporary name over the listed ones, after it a crash dump.
# None of it is an image: the free readme.txt goes at the first pass, the
# image and its DLL move out with no copy left, and once the program ends
# they go; what the program wrote stays, and with it its directories.
running_program_writes_while_it_is_waited_for() {
    local dir="$work/o2" log=$work/run.log
    mkdir -p "$dir"
    make_file "$dir/readme.txt"
    make_file "$dir/settings.ini"
    run_installed "$dir" 120
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/readme.txt" "$dir/settings.ini"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "recorded: " 30000
    mkdir -p "$dir/logs"
    printf 'started\r\n' > "$dir/logs/run.log"
    printf '[window]\r\n' > "$dir/settings.tmp"
    mv -f "$dir/settings.tmp" "$dir/settings.ini"
    wait_log "$log" "pass 1 done" 30000
    printf 'dump' > "$dir/crash.dmp"
    gone "$dir/readme.txt"
    gone "$dir/app.exe"
    gone "$dir/held.dll"
    [ "$(held_files | wc -l)" = 2 ] || fail "the image and the DLL are not moved out: $(held_files)"
    release
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    ! grep -q "a new install writes" "$work/UnloadRX.log" || fail "the program's writes stood the run down"
    [ "$(cat "$dir/settings.ini")" = "[window]"$'\r' ] || fail "the program's settings are gone"
    there "$dir/logs/run.log"
    there "$dir/crash.dmp"
    [ -z "$(held_files)" ] || fail "left: $(held_files)"
    [ "$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./crash.dmp ./logs ./logs/run.log ./settings.ini " ] ||
        fail "left in the install directory: $(cd "$dir" && find . -mindepth 1)"
}

# The program saves its settings again as it ends, after the uninstall
# deleted them (its own log, which no line names, keeps the directory):
# that file is its own, never deleted again; the run ends as if nothing had
# been written.
settings_saved_again_after_their_deletion_stay() {
    local dir="$work/o3" log=$work/run.log
    mkdir -p "$dir"
    make_file "$dir/settings.ini"
    make_file "$dir/app.log"
    run_installed "$dir" 120
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/settings.ini"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    gone "$dir/settings.ini"
    printf '[saved]' > "$dir/settings.ini"
    release
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -q "run ended: every entry is done" "$work/UnloadRX.log" || fail "the run did not finish"
    [ "$(cat "$dir/settings.ini")" = "[saved]" ] || fail "the settings saved again are gone"
    [ -z "$(held_files)" ] || fail "left: $(held_files)"
}

# The run is killed right after it moved the running program's files out;
# the program ends later and Windows restarts: the restart deletes what the
# run moved, and the holding directory, because each name was handed to it
# as it moved.
killed_after_a_move_loses_nothing_at_the_restart() {
    local dir="$work/App" log=$work/run.log hold pid
    mkdir -p "$dir"
    make_file "$dir/data.txt"
    run_installed "$dir" 120
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/data.txt"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    hold=$(find "$work/tools" -maxdepth 1 -name 'UnloadRX-held-*' | head -n 1)
    [ -n "$hold" ] || fail "nothing was moved out"
    pid=${hold##*-}
    wine taskkill /f /pid "$pid" > /dev/null 2>&1 || fail "taskkill /pid $pid failed"
    wait "$run_pid" || true
    note "killed after the move: $(cd "$hold" && ls | tr '\n' ' ')"
    there "$hold"
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' > "$ctl/pending"
    grep -q "${hold##*/}" "$ctl/pending" || fail "nothing handed to the restart"
    # The program ends, then Windows restarts (once no program of the prefix
    # runs, Wine carries out the pending operations).
    release
    wait "${pids[-1]}" 2>/dev/null || true
    wineserver -w
    wineboot -r > /dev/null 2>&1 || true
    wineserver -w
    [ ! -e "$hold" ] || fail "after the restart: $(find "$hold")"
    gone "$dir"
}

# restart_and_log_on AS: once every program started has ended, Windows
# restarts (Wine carries out the pending operations once no program of the
# prefix runs); a standard user (AS not administrator) then logs on, the
# shell's part played.
restart_and_log_on() {
    local p
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    wineserver -w
    wineboot -r > /dev/null 2>&1 || true
    wineserver -w
    [ "$1" = administrator ] || wine "$E2E_HELPERS/restricted.exe" /logon || true
}

# end_the_session_during_the_run LOG: the holder (the last program started)
# lets go, then the session ends as at a restart; the run must end with it.
# Leaves its log, CR LF cut, in $work/UnloadRX.log.
end_the_session_during_the_run() {
    release
    wait "${pids[-1]}" 2>/dev/null || true
    wineboot -e > /dev/null 2>&1 || true
    wait "$run_pid" || true
    tr -d '\r' < "$1" > "$work/UnloadRX.log"
    grep -q "run ended: the session ends" "$work/UnloadRX.log" || fail "the run did not end with the session"
}

# The session ends during the run, after the first pass moved a running
# program's image and DLL out and was refused data.dll, held without
# sharing. UnloadRX answers the end at once and hands what is left over.
# An administrator's run to the restart: data.dll under its own name
# (nothing can write there in between), its directory after it, and the
# moved files; Wine carries the restart's operations out as soon as the
# session's programs have ended, and holder.exe, which has no window,
# outlives wineboot -e: it lets go just before the end, as every program has
# at a real restart. A standard user's run to the next logon: data.dll and
# its directory marked with what they are, with the moved names, played
# after the restart as the shell would. Afterwards nothing of the install
# is left, and no holding directory.
session_end_during_the_run_loses_nothing() {
    local dir="$work/App" log=$work/run.log
    [ "$1" = administrator ] || standard_user=1
    mkdir -p "$dir"
    make_file "$dir/data.dll"
    make_file "$dir/readme.txt"
    run_installed "$dir" 120
    place_unloadrx
    hold "$dir/data.dll" none
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$dir/data.dll" "$dir/readme.txt"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    end_the_session_during_the_run "$log"
    if [ "$1" = administrator ]; then
        grep -q "deleted at the next restart: .*App.data.dll" "$work/UnloadRX.log" ||
            fail "data.dll not handed to the restart"
    else
        grep -q "administrator: no" "$work/UnloadRX.log" || fail "the run took itself for an administrator"
        grep -q "for the next logon: .*App.data.dll" "$work/UnloadRX.log" || fail "data.dll not handed to the logon"
        ! wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
            /v PendingFileRenameOperations 2>/dev/null | grep -aq UnloadRX ||
            fail "a standard user's run scheduled something for the restart"
    fi
    grep -q "the run ends; exit code 0" "$work/UnloadRX.log" || fail "the run's end was not done"
    ! grep -q "pass 2" "$work/UnloadRX.log" || fail "a pass came before the session's end"
    restart_and_log_on "$1"
    gone "$dir"
    [ -z "$(find "$work/tools" -mindepth 1 -name 'UnloadRX-held-*')" ] ||
        fail "after the restart: $(find "$work/tools" -mindepth 1)"
}

# A log-off is no restart. An administrator's run is told the session ends
# by a log-off while data.db is held: it is handed to the next logon with
# its mark, never by its name to the restart. The user logs on again and
# reinstalls (a new data.db) before any restart: the restart and the logon's
# run both leave the new file.
log_off_hands_a_held_file_to_the_logon_not_the_restart() {
    local dir="$work/App" log=$work/run.log out
    mkdir -p "$dir"
    make_file "$dir/data.db"
    make_file "$dir/readme.txt"
    place_unloadrx
    hold "$dir/data.db" none
    write_list "$dir/uninstall.lst" "$dir/data.db" "$dir/readme.txt"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    out=$(sender logoff)
    note "$out"
    [ "$out" = "logoff_gone=1" ] || fail "the run did not end with the log-off: $out"
    wait "$run_pid" || true
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -q "for the next logon: .*App.data.db" "$work/UnloadRX.log" || fail "data.db not handed to the logon"
    ! grep -q "deleted at the next restart: .*App.data.db" "$work/UnloadRX.log" ||
        fail "data.db handed to the restart by its name"
    # Read while the holder still runs: once no program of the prefix does,
    # Wine carries the operations out.
    ! wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
        /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | grep -aq 'App.data.db' ||
        fail "data.db is in PendingFileRenameOperations"
    release
    wait "${pids[-1]}" 2>/dev/null || true
    # The user logs on again and reinstalls: a new file at the name (made
    # beside it first: Linux would give a file made after the old one's
    # deletion its inode, which Wine shows as the file ID).
    printf 'new install\r\n' > "$dir/data.db.new"
    mv -f "$dir/data.db.new" "$dir/data.db"
    restart_and_log_on standard_user
    there "$dir/data.db"
    [ "$(tr -d '\r\n' < "$dir/data.db")" = "new install" ] || fail "data.db is not the new install's"
}

# The program runs with its install directory as its current directory:
# that directory cannot go while it runs (32). Once the program ends, the
# next pass removes it with the moved files, and the vendor directory the
# list names above it.
program_started_in_its_directory_leaves_nothing() {
    local dir="$work/Acme/MyApp" log=$work/run.log
    mkdir -p "$dir"
    run_installed_in "$dir" 120
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$work/Acme/"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -q "directory kept: .*MyApp: 32 ERROR_SHARING_VIOLATION" "$work/UnloadRX.log" ||
        fail "the install directory was not held as the program's current directory"
    there "$dir"
    release
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    gone "$dir"
    gone "$work/Acme"
    [ -z "$(held_files)" ] || fail "left: $(held_files)"
}

# A new version is installed while the run waits for a held data.dll (it
# writes its image beside it), then the session ends while another listed
# program still runs: the tree is the new install's, so nothing in it is
# handed to the restart or the logon, and after the restart (and logon) the
# new image and data.dll are there.
session_end_after_a_new_install_wrote_hands_nothing_of_it() {
    local dir="$work/App" log=$work/run.log
    [ "$1" = administrator ] || standard_user=1
    mkdir -p "$dir" "$work/Other"
    make_file "$dir/data.dll"
    run_installed "$work/Other" 120
    place_unloadrx
    hold "$dir/data.dll" none
    write_list "$dir/uninstall.lst" "$dir/data.dll" "$work/Other/app.exe" "$work/Other/held.dll"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    make_image "$dir/app.exe" v2
    wait_log "$log" "a new install writes in this tree" 10000
    end_the_session_during_the_run "$log"
    ! grep -q "next restart: .*App.data\|for the next logon: .*App.data\|if empty then: .*App$" "$work/UnloadRX.log" ||
        fail "the new install's tree was handed over: $(grep 'next restart\|next logon' "$work/UnloadRX.log")"
    restart_and_log_on "$1"
    gone "$work/Other"
    there "$dir/data.dll"
    [ "$(image_tag "$dir/app.exe")" = v2 ] || fail "the new install's image is not its own"
}

# A standard user's run ends while the program still runs in its install
# directory, its current one (the run ended from outside, as its time would
# end it): that directory, and the vendor directory the list names above
# it, are handed to the next logon with the moved files; after the program
# ends and the logon's run, none of them is left.
program_in_its_directory_past_the_run_goes_at_the_logon() {
    local dir="$work/Acme/MyApp" log=$work/run.log
    standard_user=1
    mkdir -p "$dir"
    run_installed_in "$dir" 120
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe" "$dir/held.dll" "$work/Acme/"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    sender post 0x10 0 > /dev/null
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -q "for the next logon, removed then if empty: .*Acme.MyApp$" "$work/UnloadRX.log" ||
        fail "the install directory was not handed to the logon"
    grep -q "for the next logon, removed then if empty: .*Acme$" "$work/UnloadRX.log" ||
        fail "the vendor directory was not handed to the logon"
    there "$dir"
    release
    wait "${pids[-1]}" 2>/dev/null || true
    wineserver -w
    wine "$E2E_HELPERS/restricted.exe" /logon || true
    gone "$dir"
    gone "$work/Acme"
    [ -z "$(find "$work/tools" -mindepth 1 -name 'UnloadRX-held-*')" ] ||
        fail "after the logon: $(find "$work/tools" -mindepth 1)"
}

# A standard user's helper in a directory of a hand-written installer's
# choosing, with a name of 156 characters: the logon's command would be over
# the 260 a RunOnce value holds with the names as they are, and is the exe
# and /LOGON=, no 8.3 name in it; the logon's run finds its list beside its
# exe and writes to the same log, and after it nothing of the install or the
# holding directory is left.
long_helper_directory_still_gets_its_logon() {
    local dir="$WINEPREFIX/drive_c/App" tools log
    standard_user=1
    tools="$WINEPREFIX/drive_c/users/$(id -un)/Temp/UnloadRX-$(printf 'L%.0s' $(seq 156))"
    log=$tools/UnloadRX.log
    mkdir -p "$dir" "$tools"
    run_installed "$dir" 120
    cp "$UNLOADRX_EXE" "$tools/UnloadRX.exe"
    UNLOADRX_EXE=$tools/UnloadRX.exe
    printf '%s\r\n' "$(cpath "$dir/app.exe")" "$(cpath "$dir/held.dll")" > "$dir/uninstall.lst"
    start_run "/LOG=\"$(cpath "$log")\" \"$(cpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    sender post 0x10 0 > /dev/null
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep "the next logon runs: " "$work/UnloadRX.log" | grep -q '" /LOGON=[0-9-]*$' ||
        fail "the logon's command is not the exe and its switch: $(grep 'next logon' "$work/UnloadRX.log")"
    grep "the next logon runs: " "$work/UnloadRX.log" | grep -q '~' &&
        fail "the logon's command holds an 8.3 name: $(grep 'next logon' "$work/UnloadRX.log")"
    release
    wait "${pids[-1]}" 2>/dev/null || true
    wineserver -w
    wine "$E2E_HELPERS/restricted.exe" /logon || true
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    grep -q "command line: .* /LOGON=" "$work/UnloadRX.log" || fail "the logon's run wrote nothing to the log"
    grep -q "run ended: every entry is done" <(sed -n '/the next logon runs/,$p' "$work/UnloadRX.log") ||
        fail "the logon run did not finish"
    gone "$dir"
    [ -z "$(find "$tools" -mindepth 1 -name 'UnloadRX-held-*')" ] || fail "after the logon: $(find "$tools" -mindepth 1)"
}

#        case                                             check
# A running image of 1 GiB in a new install's tree: its copy, left in its
# place, is made in pieces between slices, and the window answers within
# 250 ms throughout; the copy is the image, byte for byte. The image is
# sparse past its code, so that deleting it once let go (one call, whose
# time the file system decides) costs nothing; its copy is written whole.
a_huge_image_is_copied_with_the_window_answering() {
    local dir="$work/App" log=$work/run.log probe sum
    mkdir -p "$dir"
    run_installed "$dir" 120 app.exe 1024
    sum=$(md5sum < "$dir/app.exe")
    place_unloadrx
    write_list "$dir/uninstall.lst" "$dir/app.exe"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "recorded: " 30000
    sender probe 50 250 > "$ctl/probe" &
    local prober=$!
    make_image "$dir/new.dll" v2   # the new version's
    wait_log "$log" "a copy of it put in its place" 60000
    release
    wait_run
    wait "$prober" || true
    probe=$(cat "$ctl/probe")
    note "$probe; $(grep -a 'moved out' "$log" | head -1 | cut -c1-23) moved"
    case $probe in *" unanswered=0 "*) ;; *) fail "the window did not answer in time: $probe" ;; esac
    [ "$(md5sum < "$dir/app.exe")" = "$sum" ] || fail "the copy is not the image"
    [ -z "$(find "$dir" -name '*UnloadRX-copy*')" ] || fail "a copy under its own name stays"
    there "$dir/new.dll"
}

e2e_case program_ending_during_the_run_leaves_nothing   program_ends_during_the_run
e2e_case a_new_install_beside_a_running_program_lets_it_move new_install_beside_the_running_program
e2e_case --cost 160 program_running_past_the_run_goes_at_the_restart program_runs_past_the_run
e2e_case a_copy_left_for_a_new_install_keeps_the_files_own_name a_copy_left_for_a_new_install_keeps_the_files_own_name
e2e_case running_program_writes_while_it_is_waited_for running_program_writes_while_it_is_waited_for
e2e_case settings_saved_again_after_their_deletion_stay settings_saved_again_after_their_deletion_stay
e2e_case killed_after_a_move_loses_nothing_at_the_restart killed_after_a_move_loses_nothing_at_the_restart
e2e_case session_end_during_the_run_loses_nothing session_end_during_the_run_loses_nothing administrator
e2e_case standard_users_session_end_during_the_run_loses_nothing session_end_during_the_run_loses_nothing standard
e2e_case program_started_in_its_directory_leaves_nothing program_started_in_its_directory_leaves_nothing
e2e_case session_end_after_a_new_install_wrote_hands_nothing_of_it session_end_after_a_new_install_wrote_hands_nothing_of_it administrator
e2e_case standard_users_session_end_after_a_new_install_wrote_hands_nothing_of_it session_end_after_a_new_install_wrote_hands_nothing_of_it standard
e2e_case program_in_its_directory_past_the_run_goes_at_the_logon program_in_its_directory_past_the_run_goes_at_the_logon
e2e_case long_helper_directory_still_gets_its_logon long_helper_directory_still_gets_its_logon
e2e_case --cost 40 a_huge_image_is_copied_with_the_window_answering a_huge_image_is_copied_with_the_window_answering
e2e_case log_off_hands_a_held_file_to_the_logon_not_the_restart log_off_hands_a_held_file_to_the_logon_not_the_restart
e2e_main "$@"
