#!/usr/bin/env bash
# Which directories a run removes: every one it empties inside the list's
# directory, and the directories the list names once they are empty.
. "$(dirname "$0")/lib.sh"

# A product in Vendor/App with a DLL held two levels down, the list in App
# as the guide says, and the vendor directory listed too. Once the DLL is
# let go, nothing of the install is left; with another product beside it,
# the vendor directory and that product stay.
nested_install_goes_whole() {
    local beside=$1 vendor="$work/Programs/Vendor" app log
    app=$vendor/App
    log=$work/run.log
    make_file "$app/bin/sub/x.dll"
    make_file "$app/app.exe"
    [ "$beside" = another_product ] && make_file "$vendor/Other/keep.txt"
    write_list "$app/uninstall.lst" "$app/bin/sub/x.dll" "$app/app.exe"
    printf '%s\\\r\n' "$(winpath "$vendor")" >> "$app/uninstall.lst"
    hold "$app/bin/sub/x.dll" rw
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$app/uninstall.lst")\""
    wait_gone "$app/app.exe" 10000 > /dev/null
    there "$app/bin/sub"
    release
    wait_run
    sed 's/^/    /' "$log" >> "$work/notes.txt"
    gone "$app"
    case $beside in
    nothing) gone "$vendor"; there "$work/Programs" ;;
    another_product) there "$vendor/Other/keep.txt" ;;
    esac
}

#        case                                             check
# to_unix WINPATH: where C:\... lies in the prefix.
to_unix() { local p=${1#[Cc]:\\}; printf '%s/drive_c/%s' "$WINEPREFIX" "${p//\\//}"; }

# Every known folder the system lists (folders.exe asks its folder manager,
# making those that are missing), empty, named by a directory line: none is
# removed. Documents too by its 8.3 name in the \\?\ form, through a drive
# mapped onto the profile (as subst makes) and through Z:.
every_known_folder_is_kept_however_named() {
    local state path short list=$work/list/u.lst log=$work/run.log n=0 user_dir
    user_dir="users/$(id -un)"
    # The prefix links Documents, Pictures and the like to the home
    # directory: folders of its own instead, so that nothing of the machine
    # is listed or made.
    for path in "$WINEPREFIX/drive_c/$user_dir"/*; do
        [ ! -L "$path" ] || { rm "$path" && mkdir "$path"; }
    done
    wine "$E2E_HELPERS/folders.exe" | tr -d '\r' > "$ctl/folders" || fail "folders.exe failed"
    mkdir -p "$work/list"
    : > "$list"
    while read -r state path; do
        case $state in
        empty) printf '%s\\\r\n' "$path" >> "$list"; n=$((n + 1)) ;;
        short:*) short=${state#short:} ;;
        esac
    done < "$ctl/folders"
    [ "$n" -gt 20 ] || fail "only $n empty known folders listed"
    [ -n "${short:-}" ] && [ -z "$(ls -A "$WINEPREFIX/drive_c/$user_dir/Documents")" ] || fail "no empty Documents with an 8.3 name"
    ln -sfn "../drive_c/$user_dir" "$WINEPREFIX/dosdevices/x:"
    printf '%s\\\r\n' "\\\\?\\$short" 'X:\Documents' "$(winpath "$WINEPREFIX/drive_c/$user_dir/Documents")" >> "$list"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$list")\""
    wait_run
    tr -d '\r' < "$log" > "$work/UnloadRX.log"
    # Only the list's own directory goes.
    ! grep "directory removed: " "$work/UnloadRX.log" | grep -qv 'directory removed: .*\\list$' ||
        fail "removed: $(grep 'directory removed: ' "$work/UnloadRX.log")"
    # As Wine finds them: by each name in any case.
    while read -r state path; do
        [ "$state" != empty ] || [ -n "$(find "$WINEPREFIX/drive_c" -maxdepth 9 -type d -ipath "$(to_unix "$path")" -print -quit)" ] ||
            fail "gone: $path"
    done < "$ctl/folders"
    note "$n empty known folders and Documents in three more forms listed; none removed"
}

# A list in a folder the user relies on (Links, Saved Games, Public Music,
# Temp) naming a file two directories down: the directory its entry emptied
# goes, the unlisted one above it and the folder itself stay.
a_list_in_a_kept_folder_leaves_it() {
    local folder f
    for folder in "users/$(id -un)/Links" "users/$(id -un)/Saved Games" "users/Public/Music" "users/$(id -un)/Temp"; do
        f="$WINEPREFIX/drive_c/$folder"
        mkdir -p "$f"
        make_file "$f/other/app/x.dll"
        printf '%s\r\n' "$(cpath "$f/other/app/x.dll")" > "$f/u.lst"
        start_run "\"$(cpath "$f/u.lst")\""
        wait_run
        gone "$f/u.lst"
        gone "$f/other/app"
        there "$f/other"
        there "$f"
    done
}

e2e_case every_known_folder_is_kept_however_named every_known_folder_is_kept_however_named
e2e_case a_list_in_a_kept_folder_leaves_it a_list_in_a_kept_folder_leaves_it
e2e_case nested_install_and_its_vendor_directory_go       nested_install_goes_whole nothing
e2e_case another_products_directory_keeps_the_vendors     nested_install_goes_whole another_product
e2e_main "$@"
