# Sourced by the newcomer legs: the command lines of one channel of the
# README's "Getting OrvixLib", as they stand there.
#
# channel_blocks README CHANNEL: prints the channel's indented command
# blocks (the lines of its "### CHANNEL" section indented by four spaces),
# each line as it stands, blocks separated by one line holding "--".
channel_blocks() {
    awk -v wanted="### $2" '
        /^## / { in_getting = ($0 == "## Getting OrvixLib"); in_channel = 0; next }
        in_getting && /^### / { in_channel = ($0 == wanted); in_block = 0; next }
        !in_channel { next }
        /^    [^ ]/ { if (!in_block && printed) print "--"; sub(/^    /, ""); print; in_block = 1; printed = 1; next }
        { in_block = 0 }
    ' "$1"
}

# channel_block README CHANNEL N: the Nth block (from 1), with `sudo ` dropped
# (the newcomer is root); fails when there is none.
channel_block() {
    local lines
    lines=$(channel_blocks "$1" "$2" | awk -v n="$3" '/^--$/ { block++; next } block == n - 1' |
            sed 's/^sudo //')
    [ -n "$lines" ] || { echo "FAIL: README.md's \"$2\" has no command block $3" >&2; return 1; }
    printf '%s\n' "$lines"
}
