#!/usr/bin/env bash
# Paths and encodings: how each line becomes the one file it names, and what
# the pass does with that file and its directory.
. "$(dirname "$0")/lib.sh"

read_only_file_is_deleted() {
    local dir="$work/app"
    make_file "$dir/ro.txt"
    chmod a-w "$dir/ro.txt" # Wine shows it as FILE_ATTRIBUTE_READONLY
    write_list "$dir/list.txt" "$dir/ro.txt"
    start_run "$(winpath "$dir/list.txt")"
    wait_run
    gone "$dir"
}

# Files in C:\'s root, named by a list elsewhere, plain and in the \\?\
# form, one read-only: each recorded as there and deleted, started from a
# directory of C: (which "C:" alone would name); the root stays.
files_in_a_drives_root_are_deleted() {
    local root="$WINEPREFIX/drive_c" list="$work/app/list.txt"
    make_file "$root/ro1.txt"
    make_file "$root/ro2.txt"
    chmod a-w "$root/ro1.txt"
    mkdir -p "$work/app"
    printf 'C:\\ro1.txt\r\n\\\\?\\C:\\ro2.txt\r\n' > "$list"
    start_run "/LOG=\"$(winpath "$work/run.log")\" \"$(winpath "$list")\"" "$root/users"
    wait_run
    gone "$root/ro1.txt"
    gone "$root/ro2.txt"
    there "$root/windows"
    ! in_log "$work/run.log" "already gone" || fail "a file in the root taken for gone"
}

# Names no ANSI code page holds, in a list whose own path holds them too; the
# directory goes with its last file.
unicode_list_deletes_names_outside_the_code_page() {
    local encoding=$1
    local dir="$work/$encoding/表示テスト Ωμέγα"
    local list="$work/$encoding/リスト/アンインストール.lst"
    make_file "$dir/デモ.exe"
    make_file "$dir/файл 😀.txt"
    write_list_as "$encoding" "$list" "$dir/デモ.exe" "$dir/файл 😀.txt"
    start_run "\"$(winpath "$list")\""
    wait_run
    between "$run_ms" 2500 30000 "one pass, not 50"
    gone "$dir"
    gone "$(dirname "$list")"
    there "$work/$encoding"
}

path_over_260_units_is_deleted_with_its_directory() {
    local top="$work/long" dir file len
    dir="$top/$(printf 'a%.0s' $(seq 150))/$(printf 'b%.0s' $(seq 150))"
    file="$dir/$(printf 'c%.0s' $(seq 60)).dll"
    make_file "$file"
    make_file "$top/keep.txt"
    len=$(winpath "$file" | wc -c)
    [ "$len" -gt 260 ] || fail "path only $len units"
    note "path of $len units"
    # The list lies beside it, so its own path is long too.
    write_list_as utf8 "$dir/list.txt" "$file"
    start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    gone "$file"
    gone "$dir/list.txt"
    gone "$dir"
    there "$(dirname "$dir")"
    there "$top/keep.txt"
}

forward_slash_entries_remove_their_directories() {
    local list="$work/fwd/list.txt"
    make_file "$work/fwd/a/one.txt"
    make_file "$work/fwd/b/sub/two.txt"
    make_file "$work/fwd/keep.txt"
    printf '%s\r\n' "$(winpath "$work/fwd/a/one.txt" | tr '\\' /)" \
        "$(winpath "$work/fwd/b")/sub/two.txt" > "$list"
    start_run "\"$(winpath "$list" | tr '\\' /)\""
    wait_run
    gone "$work/fwd/a"
    gone "$work/fwd/b/sub"
    gone "$list"
    there "$work/fwd/keep.txt"
}

# Pass 1 is refused on sub\lock.dll and leaves the current directory in sub;
# the bare name must still be the one beside the start-up directory.
relative_entries_resolve_against_the_start_up_directory() {
    local s9="$work/s9" first
    make_file "$s9/sub/lock.dll"
    make_file "$s9/sub/notes.txt"
    make_file "$s9/notes.txt"
    write_list "$s9/list.txt" "$s9/sub/lock.dll"
    printf 'notes.txt\r\n' >> "$s9/list.txt"
    hold "$s9/sub/lock.dll" rw
    start_run 'list.txt' "$s9"
    first=$(wait_gone "$s9/notes.txt" 15000)
    note "pass 1 deleted notes.txt at $first ms"
    release
    wait_run
    gone "$s9/sub/lock.dll"
    there "$s9/sub/notes.txt"
    gone "$s9/list.txt"
}

# The list and the exe cannot go while the run lasts; naming them must not
# cost the 50 passes, under their own names (in another case) or under others:
# hard links of the list and of the exe, refused while the run holds them.
list_naming_itself_ends_at_pass_1() {
    local names=$1 dir="$work/self" list_entry exe_entry
    make_file "$dir/a.txt"
    cp "$UNLOADRX_EXE" "$dir/UnloadRX.exe"
    : > "$dir/list.txt"
    case $names in
    own_names)
        list_entry=$dir/LIST.TXT exe_entry=$dir/unloadrx.exe ;;
    hard_links)
        ln "$dir/UnloadRX.exe" "$dir/helper-link.exe"
        ln "$dir/list.txt" "$dir/list-link.lst"
        list_entry=$dir/list-link.lst exe_entry=$dir/helper-link.exe ;;
    esac
    write_list "$dir/list.txt" "$list_entry" "$exe_entry" "$dir/a.txt"
    UNLOADRX_EXE=$dir/UnloadRX.exe start_run "\"$(winpath "$dir/list.txt")\""
    wait_run
    between "$run_ms" 2500 30000 "one pass, not 50"
    gone "$dir/a.txt"
    gone "$dir/list.txt"
    there "$dir/UnloadRX.exe"
    note "afterwards: $(cd "$dir" && ls | tr '\n' ' ')"
}

# Code page 932: the trail byte of 表 is 0x5C. Cut there, the directory part
# named the unrelated empty directory ab.
double_byte_code_page_keeps_an_unlisted_directory() {
    local locales=$work/locale j3="$work/j3" list
    mkdir -p "$locales"
    localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" 2>/dev/null || true
    [ -d "$locales/ja_JP.UTF-8" ] || fail "no ja_JP locale could be compiled"
    export LOCPATH=$locales LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
    mkdir -p "$j3/ab" "$j3/表"
    make_file "$j3/ab表.txt"
    make_file "$j3/表/x.txt"
    list="$j3/list.txt"
    # The list in code page 932, as an ANSI installer on such a system writes it.
    printf '%s\r\n' "$(winpath "$j3/ab表.txt")" "$(winpath "$j3/表/x.txt")" |
        iconv -f UTF-8 -t CP932 > "$list"
    od -An -tx1 "$list" | tr -d ' \n' | grep -q 955c || fail "the list holds no 0x5C trail byte"
    start_run "\"$(winpath "$list")\""
    wait_run
    gone "$j3/ab表.txt"
    gone "$j3/表"
    there "$j3/ab"
    gone "$list"
}

# A directory whose name ends in blanks or dots holds the listed file and the
# list; beside it is an empty, unrelated directory whose name lacks them. A
# plain-form call would name that one.
directory_named_with_trailing_blanks_is_the_one_removed() {
    local name=$1 sp="$work/sp"
    mkdir -p "$sp/dir"
    make_file "$sp/$name/f.txt"
    write_list "$sp/$name/list.txt" "$sp/$name/f.txt"
    start_run "\"$(winpath "$sp/$name/list.txt")\""
    wait_run
    gone "$sp/$name"
    there "$sp/dir"
}

# UTF-16 LE without its mark (NSIS's FileWriteUTF16LE without /BOM), read as
# ANSI, stopped at each line's first NUL: "Z", a relative path, named the file
# Z in the start-up directory. No line of it is a path: nothing is deleted.
utf16_list_without_its_mark_deletes_nothing() {
    local s="$work/start" dir="$work/app"
    make_file "$s/Z"
    make_file "$dir/a.txt"
    make_file "$dir/b.txt"
    write_list_as utf16le-nobom "$dir/list.txt" "$dir/a.txt" "$dir/b.txt"
    start_run "\"$(winpath "$dir/list.txt")\"" "$s"
    wait_run
    between "$run_ms" 2500 30000 "one pass, not 50"
    there "$s/Z"
    there "$dir/a.txt"
    there "$dir/b.txt"
}

# \\.\Z:\... names a file through the device namespace, like \\?\Z:\...
device_namespace_drive_path_is_a_file() {
    local dir="$work/dev"
    make_file "$dir/a.txt"
    make_file "$work/keep.txt"
    printf '\\\\.\\%s\r\n' "$(winpath "$dir/a.txt")" > "$work/list.txt"
    start_run "\"$(winpath "$work/list.txt")\""
    wait_run
    between "$run_ms" 2500 30000 "one pass, not 50"
    gone "$dir"
    there "$work/keep.txt"
}

# Under 64-bit Windows (a 64-bit prefix) UnloadRX is a 32-bit program: a
# System32 line means what System32 means to it, SysWOW64, and the log says
# so; a Sysnative line names the native System32. The namesake in the other
# directory stays each time.
system32_and_sysnative_lines_under_64_bit_windows() {
    local log=$work/run.log native wow64
    e2e_prefix64
    native=$WINEPREFIX/drive_c/windows/system32
    wow64=$WINEPREFIX/drive_c/windows/syswow64
    [ -d "$wow64" ] || fail "not a 64-bit prefix: no syswow64"
    for f in x y; do make_file "$native/unloadrx-$f.txt"; make_file "$wow64/unloadrx-$f.txt"; done
    make_file "$work/App/readme.txt"
    write_list "$work/App/uninstall.lst" "$work/App/readme.txt"
    printf '%s\r\n' 'C:\Windows\System32\unloadrx-x.txt' 'C:\Windows\Sysnative\unloadrx-y.txt' \
        >> "$work/App/uninstall.lst"
    start_run "/LOG=\"$(winpath "$log")\" \"$(winpath "$work/App/uninstall.lst")\""
    wait_run
    tr -d '\r' < "$log" >> "$work/notes.txt"
    gone "$wow64/unloadrx-x.txt"
    there "$native/unloadrx-x.txt"
    gone "$native/unloadrx-y.txt"
    there "$wow64/unloadrx-y.txt"
    grep -qi 'deleted: C:.windows.syswow64.unloadrx-x.txt' <(tr -d '\r' < "$log") ||
        fail "the log does not name SysWOW64's file"
    grep -qi 'deleted: C:.windows.sysnative.unloadrx-y.txt' <(tr -d '\r' < "$log") ||
        fail "the log does not name the Sysnative file"
    gone "$work/App"
}

#        case                                                     check                                              data
e2e_case --cost 40 --serial system32_and_sysnative_lines_under_64_bit_windows system32_and_sysnative_lines_under_64_bit_windows
e2e_case read_only_file_is_deleted                                read_only_file_is_deleted
e2e_case files_in_a_drives_root_are_deleted                       files_in_a_drives_root_are_deleted
e2e_case unicode_list_utf8_deletes_names_outside_the_code_page    unicode_list_deletes_names_outside_the_code_page   utf8
e2e_case unicode_list_utf16le_deletes_names_outside_the_code_page unicode_list_deletes_names_outside_the_code_page   utf16le
e2e_case path_over_260_units_is_deleted_with_its_directory        path_over_260_units_is_deleted_with_its_directory
e2e_case forward_slash_entries_remove_their_directories           forward_slash_entries_remove_their_directories
e2e_case relative_entries_resolve_against_the_start_up_directory  relative_entries_resolve_against_the_start_up_directory
e2e_case list_naming_itself_ends_at_pass_1                        list_naming_itself_ends_at_pass_1 own_names
e2e_case list_naming_itself_by_other_names_ends_at_pass_1         list_naming_itself_ends_at_pass_1 hard_links
e2e_case double_byte_code_page_keeps_an_unlisted_directory        double_byte_code_page_keeps_an_unlisted_directory
e2e_case directory_ending_in_a_blank_is_the_one_removed           directory_named_with_trailing_blanks_is_the_one_removed "dir "
e2e_case directory_ending_in_two_blanks_is_the_one_removed        directory_named_with_trailing_blanks_is_the_one_removed "dir  "
e2e_case directory_ending_in_a_dot_and_a_blank_is_the_one_removed directory_named_with_trailing_blanks_is_the_one_removed "dir. "
e2e_case utf16_list_without_its_mark_deletes_nothing              utf16_list_without_its_mark_deletes_nothing
e2e_case device_namespace_drive_path_is_a_file                    device_namespace_drive_path_is_a_file
e2e_main "$@"
