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

#        case                                              check                                               data
e2e_case app_replaced_by_an_installers_copy_is_left         new_app_exe_is_left                                 replaced
e2e_case app_overwritten_in_place_by_an_installer_is_left   new_app_exe_is_left                                 overwritten_in_place
e2e_case replaced_after_the_first_pass_is_left              replaced_after_the_first_pass_is_left
e2e_case deleted_and_created_again_is_left                  deleted_and_created_again_is_left
e2e_case overwritten_in_place_then_the_rest_10_s_later      overwritten_in_place_then_the_rest_10_s_later
e2e_case file_absent_at_start_that_appears_is_left          file_absent_at_start_that_appears_is_left
e2e_case unlisted_file_beside_a_listed_one_keeps_both       unlisted_file_beside_a_listed_one_keeps_both
e2e_case appended_log_is_deleted_once_released              appended_log_is_deleted_once_released
e2e_case held_with_delete_sharing_goes_with_its_directory   held_with_delete_sharing_goes_with_its_directory
e2e_main "$@"
