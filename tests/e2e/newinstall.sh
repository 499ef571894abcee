#!/usr/bin/env bash
# A new install during the run: the upgrade flow, where the new version's
# installer writes its files while UnloadRX still waits. Only what the
# uninstaller left is deleted; the new version's files stay.
. "$(dirname "$0")/lib.sh"

# The run's window is there, and so its snapshot, taken right after the list
# is opened: what changes from now on is a new install's doing.
started_and_recorded() {
    sender find > /dev/null || fail "no window"
    sleep 0.5
}

# start_holding LIST MODE ENTRY...: every ENTRY in LIST, the first one held
# (hold's MODE), the run started on LIST and its snapshot taken.
start_holding() {
    local list=$1 mode=$2
    shift 2
    write_list "$list" "$@"
    hold "$1" "$mode"
    start_run "\"$(winpath "$list")\""
    started_and_recorded
}

# app.exe is held when the run starts; then the program ends and the new
# installer writes app.exe in the way HOW says, before the first pass. After
# the run app.exe must hold the new version.
new_app_exe_is_left() {
    local how=$1 dir="$work/Program Files/App"
    make_file "$dir/app.exe"
    start_holding "$dir/uninstall.lst" rw "$dir/app.exe"
    release
    sleep 0.5
    case $how in
    replaced) # written beside it with its source's time, moved over it
        make_image "$dir/app.exe.new" v2
        touch -d 2015-06-01 "$dir/app.exe.new"
        mv -f "$dir/app.exe.new" "$dir/app.exe" ;;
    overwritten_in_place) # the same file, given its source's time (NSIS, Inno)
        make_image "$dir/app.exe" v2
        touch -d 2015-06-01 "$dir/app.exe" ;;
    esac
    wait_run
    between "$run_ms" 2500 30000 "one pass"
    there "$dir/app.exe"
    [ "$(image_tag "$dir/app.exe")" = v2 ] || fail "app.exe is not the new version's"
}

# After the first pass, refused while app.exe was held, the program ends and
# the new installer moves its copy over app.exe, with the time of the writing:
# only the file ID tells it apart.
replaced_after_the_first_pass_is_left() {
    local dir="$work/App"
    make_file "$dir/app.exe"
    start_holding "$dir/uninstall.lst" rw "$dir/app.exe"
    sleep 4
    release
    sleep 0.3
    make_image "$dir/app.exe.new" v2
    mv -f "$dir/app.exe.new" "$dir/app.exe"
    wait_run
    between "$run_ms" 5000 30000 "a second pass"
    [ "$(image_tag "$dir/app.exe")" = v2 ] || fail "app.exe is not the new version's"
}

# The new installer deletes app.exe and writes its own under the same name
# (Linux may give it the old inode, so the file ID can be the same).
deleted_and_created_again_is_left() {
    local dir="$work/App"
    make_file "$dir/app.exe"
    start_holding "$dir/uninstall.lst" rw "$dir/app.exe"
    release
    sleep 0.5
    rm -f "$dir/app.exe"
    make_image "$dir/app.exe" v2
    touch -d 2015-06-01 "$dir/app.exe"
    wait_run
    [ "$(image_tag "$dir/app.exe")" = v2 ] || fail "app.exe is not the new version's"
}

# The gap before a new name: app.exe is overwritten in place at 1 s, the rest
# of the install comes 10 s later, while a held file keeps the run going.
overwritten_in_place_then_the_rest_10_s_later() {
    local dir="$work/App"
    make_file "$dir/app.exe"
    make_file "$dir/core.dll"
    start_holding "$dir/uninstall.lst" rw "$dir/core.dll" "$dir/app.exe"
    make_image "$dir/app.exe" v2
    touch -d 2015-06-01 "$dir/app.exe"
    sleep 10
    printf 'v2' > "$dir/readme.txt"
    sleep 2
    release
    wait_run
    [ "$(image_tag "$dir/app.exe")" = v2 ] || fail "app.exe is not the new version's"
    there "$dir/readme.txt"
    # The new install's directory: the old core.dll is left with it.
    there "$dir/core.dll"
}

# The list names a file that was not there when the run started; the new
# installer writes it during the run. A new image in the install tree: the
# whole tree is the new install's now, and the held file in bin\ stays
# with it, once let go too.
file_absent_at_start_that_appears_is_left() {
    local dir="$work/App"
    make_file "$dir/bin/locked.dll"
    mkdir -p "$dir/plugins"
    start_holding "$dir/uninstall.lst" rw "$dir/bin/locked.dll" "$dir/plugins/plugin.dll"
    make_image "$dir/plugins/plugin.dll" v2
    sleep 5
    release
    wait_run
    there "$dir/bin/locked.dll"
    there "$dir/plugins/plugin.dll"
}

# A new image beside a held listed file: a new install writes there, so the
# listed file stays too, and so does the directory.
unlisted_file_beside_a_listed_one_keeps_both() {
    local dir="$work/App"
    make_file "$dir/app.exe"
    make_file "$dir/old.dll"
    start_holding "$dir/uninstall.lst" rw "$dir/app.exe" "$dir/old.dll"
    sleep 4
    make_image "$dir/new.dll" v2
    sleep 2
    release
    wait_run
    gone "$dir/old.dll"  # deleted at the first pass, before the new name came
    there "$dir/app.exe"
    there "$dir/new.dll"
    between "$run_ms" 5000 30000 "the pass after the new name"
}

# A still-running program appends to its log, listed; once it ends the log
# goes, and with the list its directory.
appended_log_is_deleted_once_released() {
    local dir="$work/App"
    make_file "$dir/app.log"
    start_holding "$dir/uninstall.lst" append "$dir/app.log"
    sleep 5
    release
    wait_run
    gone "$dir/app.log"
    gone "$dir"
}

# Held with delete sharing: the deletion is accepted while held. Where the
# system removes the name at once (POSIX deletion) the run ends at the first
# pass; where the name stays until the holder lets go (Wine), the run waits
# for that, so that the directory can go too.
held_with_delete_sharing_goes_with_its_directory() {
    local dir="$work/App"
    make_file "$dir/shared.dll"
    start_holding "$dir/uninstall.lst" shared "$dir/shared.dll"
    sleep 6
    if [ -e "$dir/shared.dll" ]; then note "the name stays while held (no POSIX deletion)"; fi
    release
    wait_run
    wait_gone "$dir/shared.dll" 5000 > /dev/null  # the holder may still be letting go
    gone "$dir"
}

# A same-version repair rewrites a listed data file in place before the
# first pass: the same file, given its source's time, which is the old
# copy's too; only its change time moved. It is the repair's, and stays.
repair_in_place_with_the_old_copys_time_is_left() {
    local dir="$work/App"
    make_file "$dir/data.dat"
    touch -d '2020-01-01' "$dir/data.dat"
    write_list "$dir/uninstall.lst" "$dir/data.dat"
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    started_and_recorded
    printf 'repaired\r\n' > "$dir/data.dat"
    touch -d '2020-01-01' "$dir/data.dat"
    wait_run
    there "$dir/data.dat"
    [ "$(tr -d '\r\n' < "$dir/data.dat")" = repaired ] || fail "data.dat is not the repair's"
}

# A program appends a line to its listed app.log every 200 ms while the
# record walks the list's first tree, 50,000 names, before it reaches
# app.log's: what is written while the record is taken is the old
# install's. The log goes once the program lets go, and is never taken for
# gone.
log_appended_while_the_record_walks_goes() {
    local big="$work/Big" dir="$work/App" log=$work/run.log
    mkdir -p "$big/data" "$dir" "$work/list"
    (cd "$big/data" && seq 1 50000 | sed 's/$/.dat/' | xargs touch)
    make_file "$big/data/1.dat"
    make_file "$dir/app.log"
    hold "$dir/app.log" append
    write_list "$work/list/u.lst" "$big/data/1.dat" "$dir/app.log"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/list/u.lst")\""
    wait_log "$log" "pass 1 done" 60000
    release
    wait_run
    ! in_log "$log" "already gone" || fail "the log was taken for gone: $(grep -a 'already gone' "$log")"
    gone "$dir/app.log"
    gone "$big/data/1.dat"
}

# The program runs on and keeps a new log of its own open without any
# sharing, so that it cannot be read: its tree is waited for two passes,
# then the log is taken for the program's own, and the listed files go.
programs_own_unreadable_log_keeps_nothing_for_long() {
    local dir="$work/App"
    make_file "$dir/a.txt"
    make_file "$dir/b.dll"
    write_list "$dir/uninstall.lst" "$dir/a.txt" "$dir/b.dll"
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    started_and_recorded
    make_file "$dir/new.log"
    hold "$dir/new.log" none
    note "a.txt gone after $(wait_gone "$dir/a.txt" 20000) ms"
    gone "$dir/b.dll"
    release
    wait_run
}

#        case                                              check                                               data
# The record is one moment, its start: a new install writes while the
# start-up walk of a 200,000-name tree (the list's first entry) goes on,
# before the walk reaches the second entry's tree: a new image there and
# the listed core.dll over the old one. Nothing of it is deleted: core.dll
# is the new install's, and so is its tree.
written_while_the_record_is_taken_is_new() {
    local big="$work/Big" dir="$work/App" log=$work/run.log t_write t_recorded
    mkdir -p "$big/data" "$dir/bin" "$work/list"
    (cd "$big/data" && seq 1 200000 | sed 's/$/.dat/' | xargs touch)
    make_file "$big/data/1.dat"
    make_image "$dir/bin/core.dll" v1
    touch -d '2020-01-01' "$dir/bin/core.dll"
    write_list "$work/list/u.lst" "$big/data/1.dat" "$dir/bin/core.dll"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/list/u.lst")\""
    wait_log "$log" "recording: " 30000
    make_image "$dir/zz-new.exe" v2
    make_image "$dir/bin/core.dll.new" v2
    mv "$dir/bin/core.dll.new" "$dir/bin/core.dll"
    t_write=$(date -u +%H:%M:%S.%3N)
    wait_log "$log" "pass 1 done" 60000
    t_recorded=$(tr -d '\r' < "$log" | sed -n "s/^[0-9-]* \([0-9:.]*\) the record's walk is done\$/\1/p")
    note "written by $t_write; the record was whole at $t_recorded"
    [[ "$t_write" < "$t_recorded" ]] || fail "the walk was over before the writes: the case shows nothing"
    [ "$(image_tag "$dir/bin/core.dll")" = v2 ] || fail "the new core.dll is gone or not the new one"
    there "$dir/zz-new.exe"
    gone "$big/data/1.dat"
    wait_run
    there "$dir/bin/core.dll"
}

# hold_as TAG FILE SHARE: hold FILE as hold does, released by release_as TAG.
hold_as() {
    rm -f "$ctl/ready-$1" "$ctl/release-$1"
    wine "$E2E_HELPERS/holder.exe" "$(winpath "$2")" "$3" "$(winpath "$ctl/ready-$1")" \
        "$(winpath "$ctl/release-$1")" 400000 &
    pids+=($!)
    wait_until 30000 "the holder to take $2" test -e "$ctl/ready-$1"
}
release_as() { touch "$ctl/release-$1"; }

# A name the run deleted stays while another program holds the file with
# delete sharing; once that lets go, another program makes a new file, or a
# directory, at the name at once. The run never deletes there again: the
# new file stays, whatever ID the volume gives it, and the directory is no
# directory line. b.dll, held without sharing, keeps the run going.
made_at_a_deleted_name_is_anothers() {
    local dir="$work/App" log=$work/run.log holder
    make_file "$dir/a.txt"
    make_file "$dir/b.dll"
    hold_as a "$dir/a.txt" shared
    holder=${pids[-1]}
    hold_as b "$dir/b.dll" none
    write_list "$dir/uninstall.lst" "$dir/a.txt" "$dir/b.dll"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$dir/uninstall.lst")\""
    wait_log "$log" "pass 1 done" 30000
    there "$dir/a.txt"  # deleted, its name kept by the holder
    release_as a
    wait "$holder" 2>/dev/null || true
    wait_gone "$dir/a.txt" 5000 > /dev/null
    case $1 in
    file) printf 'another program\r\n' > "$dir/a.txt" ;;
    directory) mkdir "$dir/a.txt" ;;
    esac
    wait_log "$log" "pass 4 done" 30000
    there "$dir/a.txt"
    release_as b
    wait_run
    there "$dir/a.txt"
    [ "$1" != file ] || [ "$(tr -d '\r' < "$dir/a.txt")" = "another program" ] || fail "a.txt is not the other program's"
}

e2e_case --cost 20 written_while_the_record_is_taken_is_new written_while_the_record_is_taken_is_new
e2e_case a_file_made_at_a_deleted_name_is_anothers made_at_a_deleted_name_is_anothers file
e2e_case a_directory_made_at_a_deleted_name_is_anothers made_at_a_deleted_name_is_anothers directory
e2e_case app_replaced_by_an_installers_copy_is_left         new_app_exe_is_left                                 replaced
e2e_case app_overwritten_in_place_by_an_installer_is_left   new_app_exe_is_left                                 overwritten_in_place
e2e_case replaced_after_the_first_pass_is_left              replaced_after_the_first_pass_is_left
e2e_case deleted_and_created_again_is_left                  deleted_and_created_again_is_left
e2e_case overwritten_in_place_then_the_rest_10_s_later      overwritten_in_place_then_the_rest_10_s_later
e2e_case file_absent_at_start_that_appears_is_left          file_absent_at_start_that_appears_is_left
e2e_case unlisted_file_beside_a_listed_one_keeps_both       unlisted_file_beside_a_listed_one_keeps_both
e2e_case appended_log_is_deleted_once_released              appended_log_is_deleted_once_released
e2e_case held_with_delete_sharing_goes_with_its_directory   held_with_delete_sharing_goes_with_its_directory
e2e_case repair_in_place_with_the_old_copys_time_is_left     repair_in_place_with_the_old_copys_time_is_left
e2e_case --cost 20 log_appended_while_the_record_walks_goes  log_appended_while_the_record_walks_goes
e2e_case programs_own_unreadable_log_keeps_nothing_for_long  programs_own_unreadable_log_keeps_nothing_for_long
e2e_main "$@"
