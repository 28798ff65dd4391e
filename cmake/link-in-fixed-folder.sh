#!/usr/bin/env bash
# link-in-fixed-folder.sh FIXED_FOLDER PDB_NAME PDB_DESTINATION -- LINK_COMMAND...
#
# GNU ld writes into a PDB the absolute path of every input and of the
# folder it runs in, so the same sources linked in two build folders give
# two PDBs. This runs the link in FIXED_FOLDER, the same for every build,
# with the command's relative inputs copied there and its outputs still
# written where it names them, then moves PDB_NAME to PDB_DESTINATION. A
# lock on the folder keeps two builds from sharing it at once. Where the
# folder cannot be used (another user's), the link runs where it was
# started, and the PDB then names this build's folder. GNU ld also writes the time of the
# link into the PDB's header; it is set to SOURCE_DATE_EPOCH when that is
# set (a debugger matches a PDB to its DLL by GUID and age, not by it).
set -euo pipefail
fixed=$1 pdb_name=$2 pdb_destination=$3
shift 3
[ "${1:-}" = "--" ] && shift
build=$PWD

# stamp_pdb FILE SECONDS: the PDB information stream (stream 1) begins with
# its version and then this time, as a little-endian 32-bit number. The
# stream's first block is found through the MSF file's stream directory.
stamp_pdb() {
    local file=$1 seconds=$2
    u32() { od -An -t u4 -j "$1" -N 4 "$file" | tr -d ' \n'; }
    local block_size block_map streams stream0_size
    block_size=$(u32 32)
    block_map=$(( $(u32 52) * block_size ))
    # The directory spans blocks listed in the block map: byte N of it is in
    # the block the map names at N / block_size.
    directory_byte() { echo $(( $(u32 $((block_map + $1 / block_size * 4))) * block_size + $1 % block_size )); }
    streams=$(u32 "$(directory_byte 0)")
    stream0_size=$(u32 "$(directory_byte 4)")
    [ "$stream0_size" = 4294967295 ] && stream0_size=0
    local entry=$(( 4 + 4 * streams + 4 * ((stream0_size + block_size - 1) / block_size) ))
    local offset=$(( $(u32 "$(directory_byte $entry)") * block_size + 4 ))
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((seconds & 255)) $((seconds >> 8 & 255)) \
               $((seconds >> 16 & 255)) $((seconds >> 24 & 255)))" |
        dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

in_build() { case $1 in /*) echo "$1" ;; *) echo "$build/$1" ;; esac; }

# The folder must be this user's own real folder (in /tmp another user could
# have put anything there); it is locked through itself and emptied, never
# removed, so a build waiting on the lock still holds a live folder.
usable=0
if mkdir -p "$fixed" 2>/dev/null && [ -d "$fixed" ] && [ ! -L "$fixed" ] && [ -O "$fixed" ] &&
   { exec 9<"$fixed"; } 2>/dev/null && flock 9 && find "$fixed" -mindepth 1 -delete 2>/dev/null; then
    usable=1
fi
if [ $usable = 0 ]; then
    echo "warning: $fixed is not usable; $pdb_name names this build's folder" >&2
    "$@"
    [ -z "${SOURCE_DATE_EPOCH:-}" ] || stamp_pdb "$pdb_name" "$SOURCE_DATE_EPOCH"
    mv "$pdb_name" "$pdb_destination"
    exit 0
fi

command=()
output_follows=0
for argument in "$@"; do
    if [ $output_follows = 1 ]; then
        command+=("$(in_build "$argument")")
        output_follows=0
        continue
    fi
    case $argument in
        -o) command+=("$argument"); output_follows=1 ;;
        -Wl,--out-implib,*) command+=("-Wl,--out-implib,$(in_build "${argument#-Wl,--out-implib,}")") ;;
        @*) command+=("@$(in_build "${argument#@}")") ;;
        -* | /*) command+=("$argument") ;;
        *)
            # A relative input (the objects, their archive): its copy is
            # what the PDB names.
            if [ -f "$argument" ]; then
                mkdir -p "$fixed/$(dirname "$argument")"
                cp "$argument" "$fixed/$argument"
            fi
            command+=("$argument")
            ;;
    esac
done
cd "$fixed"
"${command[@]}"
[ -z "${SOURCE_DATE_EPOCH:-}" ] || stamp_pdb "$fixed/$pdb_name" "$SOURCE_DATE_EPOCH"
mv "$fixed/$pdb_name" "$pdb_destination"
find "$fixed" -mindepth 1 -delete
