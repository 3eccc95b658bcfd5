# SPDX-License-Identifier: MIT
# bash completion for lsz: the commands, each command's options and their values, archive
# and LZ packed file names where an archive goes, and the members of the archive for x.

_lsz_archives() {
    local cur=$1
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    # Archives in either case, LZ packed files (MFC30.DL_), and folders on the way to them.
    COMPREPLY+=($(compgen -f -X '!*.[Ll][Ss][Zz]' -- "$cur"))
    COMPREPLY+=($(compgen -f -X '!*_' -- "$cur"))
    COMPREPLY+=($(compgen -d -- "$cur"))
}

_lsz() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command is the first word that is not an option; the archive is the next one.
    local cmd="" archive="" all=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -A | --archives) all=1 ;;
        -d | --dir | --time | --codepage | --name | -j | --jobs | --level | --dict | --path | \
            --partition | --list | --system | -o | --output | --floppy | --title | --message | \
            --cmdline | --staging-name | --mfc30 | --deliverables)
            # These take the next word as their value (but -o is a flag of x).
            [[ $cmd == extract || $cmd == x ]] && [[ $word == -o ]] || ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $cmd ]]; then
                cmd=$word
            elif [[ -z $archive ]]; then
                archive=$word
            fi
            ;;
        esac
    done

    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "list l test t extract x create c stage media -h --help \
            --help-all -v --version" -- "$cur"))
        return
    fi

    local name_opts="--codepage --raw-names -q --quiet"
    local opts
    case $cmd in
    list | l) opts="-s --short --json --name $name_opts" ;;
    test | t) opts="-j --jobs --name $name_opts" ;;
    extract | x)
        opts="-A --archives -d --dir -L --lowercase -n --no-overwrite -o --overwrite -p --pipe \
            --keep-broken --time -j --jobs --name $name_opts" ;;
    create | c)
        opts="--level -0 -1 -2 -3 -4 -5 -6 -7 -8 -9 --ascii --binary --dict --store --implode \
            --time --codepage -q --quiet -j --jobs --lz" ;;
    stage) opts="--path --partition -j --jobs -d --dir --list --system --test -q --quiet --json" ;;
    media)
        opts="-o --output --floppy --title --message --cmdline --staging-name --mfc30 \
            --deliverables -q --quiet -j --jobs" ;;
    *) return ;;
    esac
    opts="$opts -h --help"

    case $prev in
    -d | --dir | --system | --deliverables | --path)
        [[ $cmd == media && $prev == -d ]] || {
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
        } ;;
    --time)
        COMPREPLY=($(compgen -W "local utc none" -- "$cur"))
        return ;;
    --codepage)
        COMPREPLY=($(compgen -W "437 850 852 855 857 866 874 932 936 949 950 1250 1251 1252 \
            1253 1254 1255 1256 1257 1258" -- "$cur"))
        return ;;
    --dict)
        COMPREPLY=($(compgen -W "4 5 6 1024 2048 4096" -- "$cur"))
        return ;;
    --level)
        COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
        return ;;
    --floppy)
        COMPREPLY=($(compgen -W "720 1200 1440 2880" -- "$cur"))
        return ;;
    --list | --mfc30 | --output)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    -o)
        if [[ $cmd == media ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi ;;
    -j | --jobs | --partition | --name | --title | --message | --cmdline | --staging-name)
        return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    case $cmd in
    list | l | test | t) _lsz_archives "$cur" ;;
    extract | x)
        if [[ -z $archive || $all == 1 ]]; then
            _lsz_archives "$cur"
        else
            # The members of the archive named before, as lsz lists them.
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(lsz l -s -- "$archive" 2>/dev/null)" -- "$cur"))
        fi ;;
    create | c)
        if [[ -z $archive ]]; then
            _lsz_archives "$cur"
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi ;;
    stage | media)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -F _lsz lsz
