#!/usr/bin/env bash
# qvhost where the file system and the system get in the way, for every kind
# of output (a picture as PNG, BMP or TGA; the gallery's pictures, contact
# sheet and index.html; standard output): a full disk, a read-only or
# missing directory, signals while sampling and while writing, a symlink or
# a directory at the output's name, names of every legal length. Each case
# checks the exit status, the message, and that no partial or temporary file
# is left behind.
#
# usage: faults.sh QVHOST SCRATCH_DIR [--sanitized | --wine]
# Runs itself in a mount namespace of its own when it can (as root, or in an
# unprivileged user namespace) to mount small and read-only file systems;
# the cases that need one are skipped, with a note, where that is not
# possible. With --wine, QVHOST is the Windows build, run under wine in a
# prefix of its own beside $WINEPREFIX (so that its wineserver, which opens
# the files, runs in the namespace too), with the cases that Windows has:
# wine ends a process on SIGTERM, SIGHUP and the like without running any of
# its code, and turns SIGINT into Ctrl-C.
set -u

qvhost=$(readlink -f "$1")
scratch=$2
option=${3:-}
sanitized= wine=
[ "$option" = --sanitized ] && sanitized=1
[ "$option" = --wine ] && wine=1
shift 2

if [ -z "${QV_FAULTS_IN_NAMESPACE:-}" ]; then
    export QV_FAULTS_IN_NAMESPACE=1
    for ns in "-m" "-rm"; do
        if unshare $ns --propagation private true 2>/dev/null; then
            exec unshare $ns --propagation private "$0" "$qvhost" "$scratch" $option
        fi
    done
    QV_FAULTS_IN_NAMESPACE=none
fi
can_mount() { [ "$QV_FAULTS_IN_NAMESPACE" = 1 ]; }

ulimit -c 0 # SIGQUIT and the fault signals would leave core files
rm -rf "$scratch"
mkdir -p "$scratch/logs" "$scratch/w"
logs=$(readlink -f "$scratch/logs")
out=$logs/out err=$logs/err
QV=("$qvhost")
# What a gallery's paths are joined with.
sep=/
if [ -n "$wine" ]; then
    # The prefix's registry and settings, its drive C: shared.
    prefix=$(readlink -f "$scratch")/prefix
    mkdir -p "$prefix/dosdevices"
    cp "$WINEPREFIX"/*.reg "$WINEPREFIX/.update-timestamp" "$prefix/"
    ln -s "$(readlink -f "$WINEPREFIX/drive_c")" "$prefix/drive_c"
    ln -s ../drive_c "$prefix/dosdevices/c:"
    ln -s / "$prefix/dosdevices/z:"
    export WINEPREFIX=$prefix
    QV=(wine "$qvhost")
    sep='\\'
fi
windows() { [ -n "$wine" ]; }
cd "$scratch/w" || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
skip() { echo "skipped: $*" >&2; }

# Runs qvhost with its signals at their defaults (a script's background jobs
# would ignore SIGINT and SIGQUIT); stdout and stderr go to out and err.
qv() { env --default-signal "${QV[@]}" "$@" >"$out" 2>"$err"; }
# The Windows build ends its lines with CR LF.
unix_lines() { sed -i 's/\r$//' "$err"; }

# expect NAME STATUS MESSAGE: the last run's exit status and its whole
# stderr ("qvhost: " and MESSAGE, a regular expression).
expect() {
    local name=$1 status=$2 message=$3 got=$4
    unix_lines
    if [ "$got" != "$status" ]; then
        fail "$name: exit status $got, not $status; stderr: $(cat "$err")"
    elif ! grep -Eqx -- "qvhost: $message" "$err" || [ "$(wc -l <"$err")" != 1 ]; then
        fail "$name: stderr is \"$(cat "$err")\", not qvhost: $message"
    fi
}

# nothing_left NAME DIR FILE...: DIR holds exactly the FILEs (sorted), no
# temporary file or directory anywhere beneath it.
nothing_left() {
    local name=$1 dir=$2
    shift 2
    local want got
    want=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort)
    got=$(cd "$dir" && ls -A | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "$name: $dir holds [$(echo $got)], not [$(echo $want)]"
    local temps
    temps=$(find "$dir" -name '.qvhost-*' 2>/dev/null)
    [ -z "$temps" ] || fail "$name: temporary files left: $temps"
}

# is_picture FILE WIDTH: a picture file of that width (PNG, BMP or TGA; a
# BMP also as long as its header says).
bytes_at() { od -An -tu1 -j"$2" -N"$3" "$1" | tr -s ' \n' ' '; }
is_picture() {
    local b
    [ -s "$1" ] || return 1
    case $(head -c 2 "$1" | od -An -c | tr -d ' \n') in
    211P) # PNG: the width big-endian at 16
        b=($(bytes_at "$1" 16 4))
        [ $((b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])) = "$2" ] ;;
    BM) # BMP: the file's size at 2, the width at 18, little-endian
        b=($(bytes_at "$1" 2 4))
        [ $((b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0])) = "$(stat -c %s "$1")" ] || return 1
        b=($(bytes_at "$1" 18 4))
        [ $((b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0])) = "$2" ] ;;
    *) # TGA: the width little-endian at 12
        b=($(bytes_at "$1" 12 2))
        [ $((b[1] << 8 | b[0])) = "$2" ] ;;
    esac
}

# leave_free DIR BYTES: fills the file system of DIR (a fresh tmpfs) up to
# BYTES free, a multiple of its 4096-byte pages.
leave_free() {
    local avail
    avail=$(stat -f -c '%a * %S' "$1")
    head -c $(($avail - $2)) /dev/zero >"$1/filler"
}

# A small tmpfs at DIR.
mount_small() {
    mkdir -p "$1" && mount -t tmpfs -o "size=$2" qv-faults "$1"
}

pages() { echo $((($(stat -c %s "$1") + 4095) / 4096)); }

# ---- the temporary file ---------------------------------------------------------

# The old scheme's name, .NAME.partial-PID.EXT, as a symlink planted before
# qvhost starts: the link and the file it points to are left alone. (Not
# under wine, where the process id is Windows'.)
windows || for ext in png bmp tga; do
    name="old scheme .$ext"
    rm -rf plant && mkdir plant && echo keep >plant/victim.txt
    (cd plant && exec env --default-signal bash -c 'kill -STOP $$; exec "$@"' _ "${QV[@]}" render simple --size 32x16 -o "out.$ext" >/dev/null 2>"$err") &
    pid=$!
    until grep -q '^[^ ]* ([^)]*) T' /proc/$pid/stat 2>/dev/null; do sleep 0.01; done
    ln -s victim.txt "plant/.out.partial-$pid.$ext"
    kill -CONT $pid
    wait $pid
    status=$?
    [ $status = 0 ] || fail "$name: exit status $status: $(cat "$err")"
    [ "$(cat plant/victim.txt)" = keep ] || fail "$name: the link's target was written"
    [ -L "plant/.out.partial-$pid.$ext" ] || fail "$name: the planted link is gone"
    is_picture "plant/out.$ext" 32 || fail "$name: out.$ext is no complete picture"
    nothing_left "$name" plant victim.txt "out.$ext" ".out.partial-$pid.$ext"
done

# Names of every legal length: the temporary name is never longer.
for length in 1 242 250 255; do
    rm -rf names && mkdir names
    file=$(printf 'n%.0s' $(seq $((length - 4)))).png
    [ $length = 1 ] && file=n.png length=5
    (cd names && qv render simple --size 8x8 -o "$file")
    status=$?
    [ $status = 0 ] || fail "a name of $length bytes: exit status $status: $(cat "$err")"
    nothing_left "a name of $length bytes" names "$file"
done
rm -rf names

# The temporary file gets the permissions of a new file of the target's name.
if ! windows; then
    rm -rf perm && mkdir perm
    (umask 027 && cd perm && qv render simple --size 8x8 -o p.bmp)
    [ "$(stat -c %a perm/p.bmp 2>/dev/null)" = 640 ] || fail "umask 027: p.bmp has mode $(stat -c %a perm/p.bmp 2>&1)"
fi

# ---- where the output cannot go ---------------------------------------------------

rm -rf place && mkdir place && cd place
echo keep >victim.png
ln -s victim.png link.png
ln -s missing.png dangling.png
mkdir taken.png adir
ln -s adir dirlink.png
for ext in png bmp tga; do
    qv render simple --size 8x8 -o "nodir/o.$ext"
    expect "a missing directory .$ext" 1 "cannot write nodir/o\.$ext: No such file or directory" $?
done
qv render simple --size 8x8 -o taken.png
expect "a directory as the output" 1 "cannot write taken\.png: it is a directory" $?
qv render simple --size 8x8 -o dirlink.png
expect "a link to a directory as the output" 1 "cannot write dirlink\.png: it is a directory" $?
# A link at the output's name is replaced by the picture, never written through.
qv render simple --size 8x8 -q -o link.png
status=$?
[ $status = 0 ] && [ ! -s "$err" ] || fail "a link as the output: exit status $status: $(cat "$err")"
[ "$(cat victim.png)" = keep ] || fail "a link as the output: the link's target was written"
[ -L link.png ] && fail "a link as the output: still a link"
is_picture link.png 8 || fail "a link as the output: no picture"
qv render simple --size 8x8 -o dangling.png
is_picture dangling.png 8 || fail "a dangling link as the output: no picture"
[ -e missing.png ] && fail "a dangling link as the output: written through"
qv gallery -o victim.png --size 8x8
expect "a file as the gallery's directory" 1 "cannot make the gallery directory victim\.png: .*" $?
nothing_left "odd outputs" . adir dangling.png dirlink.png link.png taken.png victim.png
cd ..

# Read-only: a read-only mount (root writes anywhere else), or a directory
# without write permission for anyone else.
rm -rf ro && mkdir ro
if can_mount && mount -t tmpfs -o ro qv-faults ro; then
    reason="Read-only file system"
    windows && reason="Permission denied"
elif [ "$(id -u)" != 0 ]; then
    chmod 555 ro
    reason="Permission denied"
else
    reason=
    skip "a read-only directory: no mount namespace, and root writes anywhere"
fi
if [ -n "$reason" ]; then
    for ext in png bmp tga; do
        qv render simple --size 8x8 -o "ro/o.$ext"
        expect "a read-only directory .$ext" 1 "cannot write ro/o\.$ext: $reason" $?
    done
    qv gallery -o ro/g --size 8x8
    expect "a gallery in a read-only directory" 1 "cannot make the gallery directory ro/g: $reason" $?
    qv gallery -o ro --size 8x8
    expect "a read-only gallery directory" 1 "cannot write ro$sep[a-z0-9-]+\.(bmp|png): $reason" $?
    nothing_left "read-only" ro
fi

# ---- a full disk ------------------------------------------------------------------

# Standard output on a full device.
# (The Windows runtime does not keep the system's reason.)
full="No space left on device"
windows && full="(No space left on device|Input/output error)"
for args in "list" "list brick" "--help" "render --help" "render simple --size 8x8 --format png -o -"; do
    env --default-signal "${QV[@]}" $args >/dev/full 2>"$err"
    expect "qvhost $args >/dev/full" 1 "cannot write to standard output: $full" $?
done

if ! can_mount; then
    skip "a full disk: no mount namespace for a small tmpfs"
else
    # Each picture kind, small and large: a disk with one page less than the
    # picture needs.
    mkdir measure
    for case in "png 64x64 6" "bmp 64x64 6" "tga 64x64 6" "png 700x700 6" "bmp 300x300 5" "tga 400x400 6"; do
        set -- $case
        ext=$1 size=$2 variant=$3
        (cd measure && qv render simple --variant $variant --size $size -o "m.$ext")
        need=$(pages "measure/m.$ext")
        mount_small full 4m
        leave_free full $(((need - 1) * 4096))
        qv render simple --variant $variant --size $size -o "full/o.$ext"
        expect "a full disk, $size .$ext" 1 "cannot write full/o\.$ext: No space left on device" $?
        nothing_left "a full disk, $size .$ext" full filler
        umount full
    done

    # The gallery: the disk fills up at its sample picture, at a picture, at
    # the contact sheet and at index.html in turn. Sizes and order from a
    # gallery made first; the pictures are written in the order of the list.
    qv gallery -o measure/g --size 16x16
    [ $? = 0 ] || fail "the gallery to measure: $(cat "$err")"
    order=()
    [ -e measure/g/qv001-sample.bmp ] && order+=(qv001-sample.bmp)
    while read -r texture variants; do
        for ((v = 0; v < variants; ++v)); do order+=("${texture,,}-$v.png"); done
    done < <(env --default-signal "${QV[@]}" list | sed -n 's/^\([A-Za-z]*\) (ordinal .*): \([0-9]*\) variants\{0,1\},.*/\1 \2/p')
    order+=(contact-sheet.png index.html)
    [ ${#order[@]} = $(ls measure/g | wc -l) ] || fail "the gallery's files are not ${order[*]}"
    for at in 0 5 $((${#order[@]} - 2)) $((${#order[@]} - 1)); do
        target=${order[$at]}
        before=0
        for ((i = 0; i < at; ++i)); do before=$((before + $(pages "measure/g/${order[$i]}"))); done
        mount_small full 8m
        leave_free full $(((before + $(pages "measure/g/$target") - 1) * 4096))
        mkdir full/g
        echo "an earlier gallery" >full/g/index.html
        qv gallery -o full/g --size 16x16
        status=$?
        written=("${order[@]:0:$at}")
        if [ $at = 0 ]; then
            expect "a full disk at $target" 1 "cannot write full/g$sep${target//./\\.}: No space left on device" $status
        else
            list=$(printf '%s, ' "${written[@]}")
            list=${list%, }
            [ $at -gt 1 ] && list="${list%, *} and ${list##*, }"
            expect "a full disk at $target" 1 "cannot write full/g$sep${target//./\\.}: No space left on device; the gallery in full/g is not complete and has no index\.html: written were ${list//./\\.}" $status
        fi
        nothing_left "a full disk at $target" full/g "${written[@]}"
        umount full
    done
fi

# ---- signals ----------------------------------------------------------------------

# The temporary file of a running qvhost (in DIR), once it exists; with
# NONEMPTY only once writing has begun.
wait_for_temp() {
    local dir=$1 nonempty=${2:-} f
    for _ in $(seq 20000); do
        # (The second pattern is an earlier scheme's temporary name.)
        for f in "$dir"/.qvhost-*/part.* "$dir"/.*.partial-*; do
            [ -e "$f" ] || continue
            [ -z "$nonempty" ] || [ -s "$f" ] || continue
            return 0
        done
        kill -0 $pid 2>/dev/null || return 1
        sleep 0.001
    done
    return 1
}

# Under wine a 64-bit program runs in a process of its own beside the one
# started here (which waits for it), so qvhost runs in a process group of
# its own and the group is signalled, as a terminal signals its foreground.
LAUNCH=()
windows && LAUNCH=(setsid)
signal() {
    if windows; then kill -"$1" -- -$pid; else kill -"$1" $pid; fi
}

# The exit status of a process that a signal ended; under wine only SIGINT
# (Ctrl-C, which ends a process with STATUS_CONTROL_C_EXIT) is caught.
ended_by() {
    if windows; then echo 58; else echo $((128 + $(kill -l "$1"))); fi
}

# While sampling: the temporary file exists and the picture is being made.
catchable="INT TERM HUP QUIT PIPE USR1 ALRM"
windows && catchable=INT
mkdir -p sig
for sig in $catchable; do
    "${LAUNCH[@]}" env --default-signal "${QV[@]}" render wood --variant 1 --threads 1 --size 3000x3000 -o sig/s.png >/dev/null 2>"$err" &
    pid=$!
    wait_for_temp sig || fail "SIG$sig while sampling: no temporary file came"
    sleep 0.05
    signal $sig
    wait $pid
    status=$?
    [ $status = $(ended_by $sig) ] || fail "SIG$sig while sampling: exit status $status: $(cat "$err")"
    nothing_left "SIG$sig while sampling" sig
done

# The same with a path of over 1024 bytes (beyond what Windows programs
# take without their long path prefix).
if ! windows; then
    deep=$(printf '%0250d/' 1 2 3 4 5 | tr 0 d)
    mkdir -p "sig/$deep"
    "${LAUNCH[@]}" env --default-signal "${QV[@]}" render wood --variant 1 --threads 1 --size 3000x3000 -o "sig/${deep}s.png" >/dev/null 2>"$err" &
    pid=$!
    wait_for_temp "sig/$deep" || fail "SIGINT with a long path: no temporary file came"
    kill -INT $pid
    wait $pid
    status=$?
    [ $status = 130 ] || fail "SIGINT with a long path: exit status $status: $(cat "$err")"
    nothing_left "SIGINT with a long path" "sig/$deep"
    rm -rf sig/d*

    # An ignored signal stays ignored: the picture is finished.
    env --default-signal --ignore-signal=INT "${QV[@]}" render wood --variant 1 --threads 1 --size 1000x1000 -o sig/s.png >/dev/null 2>"$err" &
    pid=$!
    wait_for_temp sig || fail "an ignored SIGINT: no temporary file came"
    kill -INT $pid
    wait $pid
    status=$?
    [ $status = 0 ] || fail "an ignored SIGINT: exit status $status: $(cat "$err")"
    is_picture sig/s.png 1000 || fail "an ignored SIGINT: no picture"
    nothing_left "an ignored SIGINT" sig s.png
    rm -f sig/s.png
fi

# While writing: the process is stopped once the file has begun to grow,
# signalled, and let go.
cases=("bmp HUP" "tga TERM" "bmp INT" "tga QUIT" "bmp PIPE")
windows && cases=("bmp INT" "tga INT")
for case in "${cases[@]}"; do
    set -- $case
    ext=$1 sig=$2
    "${LAUNCH[@]}" env --default-signal "${QV[@]}" render simple --size 4096x4096 -o "sig/w.$ext" >/dev/null 2>"$err" &
    pid=$!
    if wait_for_temp sig nonempty; then
        signal STOP
        signal $sig
        signal CONT
    else
        fail "SIG$sig while writing .$ext: the file did not grow"
        kill $pid
    fi
    wait $pid
    status=$?
    [ $status = $(ended_by $sig) ] || fail "SIG$sig while writing .$ext: exit status $status: $(cat "$err")"
    nothing_left "SIG$sig while writing .$ext" sig
done

# In the gallery, between and during its pictures.
sig=TERM
windows && sig=INT
"${LAUNCH[@]}" env --default-signal "${QV[@]}" gallery -o sig/g --size 1500x1500 --threads 1 >/dev/null 2>"$err" &
pid=$!
wait_for_temp sig/g || fail "SIG$sig in the gallery: no temporary file came"
sleep 0.2
signal $sig
wait $pid
status=$?
[ $status = $(ended_by $sig) ] || fail "SIG$sig in the gallery: exit status $status: $(cat "$err")"
[ -e sig/g/index.html ] && fail "SIG$sig in the gallery: index.html written"
[ -z "$(find sig -name '.qvhost-*')" ] || fail "SIG$sig in the gallery: temporary files left"
rm -rf sig

# ---- what is read -------------------------------------------------------------------

# "File:" and --library naming what is no file: refused at once.
if ! windows; then
    mkdir -p odd/dir.bmp
    mkfifo odd/fifo.bmp odd/fifo.so
    cd odd
    for case in "dir.bmp:it is a directory" "fifo.bmp:it is a FIFO" "/dev/null:it is a device"; do
        file=${case%%:*} why=${case#*:}
        timeout 20 env --default-signal "${QV[@]}" render image --set "File:=$file" -o i.png >"$out" 2>"$err"
        expect "File: $file" 1 "found ${file//./\\.}, but $why, not a picture file" $?
    done
    for case in "dir.bmp:it is a directory" "fifo.so:it is a FIFO" "/dev/zero:it is a device"; do
        file=${case%%:*} why=${case#*:}
        timeout 20 env --default-signal "${QV[@]}" list --library "$file" >"$out" 2>"$err"
        expect "--library $file" 1 "cannot load the library ${file//./\\.}: $why" $?
    done
    nothing_left "odd files" . dir.bmp fifo.bmp fifo.so
    cd ..
fi

# A thread that cannot be started (no address space for its stack) is named.
if [ -z "$sanitized" ] && ! windows; then
    mkdir threads
    (cd threads && ulimit -v 400000 && qv render simple --threads 200 --size 256x256 -o t.png)
    expect "threads that cannot start" 1 "cannot start sampling thread [0-9]+ of 200: Resource temporarily unavailable" $?
    nothing_left "threads that cannot start" threads
fi

if [ $failures -ne 0 ]; then
    echo "$failures fault cases failed" >&2
    exit 1
fi
echo "every fault case passed" >&2
