# Shared by the Wine tests that give the output folder a drive of its own.

# free_letter PREFIX: a drive letter the prefix does not use yet ("t:"), or
# nothing.
free_letter() {
    local l
    for l in t u v w x y; do
        if [ ! -e "$1/dosdevices/$l:" ] && [ ! -L "$1/dosdevices/$l:" ]; then
            echo "$l:"
            return
        fi
    done
}
