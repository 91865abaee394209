#!/bin/sh
# Checks the manual page against the program.
#   check_man.sh options KOFA MANPAGE  every option of `kofa -h` has an entry in the page source
#   check_man.sh render  KOFA MANPAGE  man renders the page without a warning, and every option
#                                      of `kofa -h` stands as an entry in the rendered text
# Exit status 77 (skipped) when `man` is not installed; nothing is installed here.
set -u
mode=$1 kofa=$2 page=$3
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# The help text goes to the standard error stream; options are the "-X" at the start of its
# indented lines.
"$kofa" -h >/dev/null 2>"$tmp/help" || { echo "FAIL: $kofa -h exited with status $?"; exit 1; }
options=$(sed -n 's/^      \(-[A-Za-z]\)[ <].*/\1/p; s/^      \(-[A-Za-z]\)$/\1/p' "$tmp/help" | sort -u)
# Options that only have a long name ("--records") stand the same way.
long_options=$(sed -n 's/^      \(--[a-z][a-z-]*\)[ <].*/\1/p' "$tmp/help" | sort -u)
count=$(printf '%s\n' "$options" | grep -c .)
count_all=$(printf "%s\n" $options $long_options | grep -c .)
if [ "$count" -lt 20 ]; then
    echo "FAIL: found only $count options in the help text:"; cat "$tmp/help"; exit 1
fi

status=0
case $mode in
options)
    for o in $options; do
        letter=${o#-}
        # An entry is a tagged paragraph starting with the option: ".B \-X" or ".BR \-X ...".
        if ! grep -Eq "^\.BR? \\\\-$letter( |\$)" "$page"; then
            echo "FAIL: option $o of the help text has no entry in $page"; status=1
        fi
    done
    for o in $long_options; do
        # Every hyphen of a long name is "\-" in the page source.
        escaped=$(printf '%s' "$o" | sed 's/-/\\\\-/g')
        if ! grep -Eq "^\.BR? $escaped( |\$)" "$page"; then
            echo "FAIL: option $o of the help text has no entry in $page"; status=1
        fi
    done
    [ $status -eq 0 ] && echo "ok: all $count options of the help text have an entry in the manual page ($count_all with the long-only ones)"
    ;;
render)
    if ! command -v man >/dev/null 2>&1; then
        echo "SKIPPED: 'man' is not installed, the manual page cannot be rendered here"; exit 77
    fi
    MANWIDTH=80 man --warnings -l "$page" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    if [ $rc -ne 0 ] || [ -s "$tmp/err" ]; then
        echo "FAIL: man -l exited with status $rc and said:"; cat "$tmp/err"; status=1
    fi
    # Drop any overstrike formatting before looking at the text.
    sed 's/.\x08//g' "$tmp/out" >"$tmp/text"
    for o in $options $long_options; do
        if ! grep -Eq -- "^       $o(, | |\$)" "$tmp/text"; then
            echo "FAIL: option $o of the help text is not an entry of the rendered page"; status=1
        fi
    done
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "OUTPUT FORMATS" "EXIT STATUS" EXAMPLES; do
        grep -q "^$section\$" "$tmp/text" || { echo "FAIL: no section $section"; status=1; }
    done
    [ $status -eq 0 ] && echo "ok: the page renders without warnings and lists all $count_all options"
    ;;
*)
    echo "usage: check_man.sh options|render KOFA MANPAGE"; exit 1
    ;;
esac
exit $status
