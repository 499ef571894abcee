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

# app.exe is held when the run starts; then the program ends and the new
# installer writes app.exe in the way HOW says, before the first pass. After the run app.exe must hold the new version.
new_app_exe_is_left() {
    local how=$1 dir="$work/Program Files/App"
    make_file "$dir/app.exe"
    write_list "$dir/uninstall.lst" "$dir/app.exe"
    hold "$dir/app.exe" rw
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    started_and_recorded
    release
    sleep 0.5
    case $how in
    replaced) # written beside it with its source's time, moved over it
        printf 'v2' > "$dir/app.exe.new"
        touch -d 2015-06-01 "$dir/app.exe.new"
        mv -f "$dir/app.exe.new" "$dir/app.exe" ;;
    overwritten_in_place) # the same file, given its source's time (NSIS, Inno)
        printf 'v2' > "$dir/app.exe"
        touch -d 2015-06-01 "$dir/app.exe" ;;
    esac
    wait_run
    between "$run_ms" 2500 30000 "one pass"
    there "$dir/app.exe"
    [ "$(cat "$dir/app.exe")" = v2 ] || fail "app.exe is not the new version's"
}

# The list names a file that was not there when the run started; the new
# installer writes it during the run. A held file keeps the run going past it.
file_absent_at_start_that_appears_is_left() {
    local dir="$work/App"
    make_file "$dir/locked.dll"
    write_list "$dir/uninstall.lst" "$dir/locked.dll" "$dir/plugin.dll"
    hold "$dir/locked.dll" rw
    start_run "\"$(winpath "$dir/uninstall.lst")\""
    started_and_recorded
    printf 'v2' > "$dir/plugin.dll"
    sleep 5
    release
    wait_run
    gone "$dir/locked.dll"
    there "$dir/plugin.dll"
    there "$dir"
}

#        case                                              check                                      data
e2e_case app_replaced_by_an_installers_copy_is_left         new_app_exe_is_left                        replaced
e2e_case app_overwritten_in_place_by_an_installer_is_left   new_app_exe_is_left                        overwritten_in_place
e2e_case file_absent_at_start_that_appears_is_left          file_absent_at_start_that_appears_is_left
e2e_main "$@"
