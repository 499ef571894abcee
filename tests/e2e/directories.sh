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
e2e_case nested_install_and_its_vendor_directory_go       nested_install_goes_whole nothing
e2e_case another_products_directory_keeps_the_vendors     nested_install_goes_whole another_product
e2e_main "$@"
