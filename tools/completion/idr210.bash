# bash completion of idr210: its subcommands, each one's options, the card types of read --type,
# files for --module, --scenario, --token-file and --new-token and the recordings of replay and
# anonymise, and folders for --device-dir.

_idr210() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --module)
            _filedir so
            return
            ;;
        --scenario | --token-file | --new-token)
            _filedir
            return
            ;;
        --device-dir)
            _filedir -d
            return
            ;;
        --type)
            COMPREPLY=($(compgen -W "identity ic" -- "$cur"))
            return
            ;;
        --interval | --limit | --listen | --allow-origin)
            return
            ;;
    esac
    $split && return

    # The subcommand given so far, skipping the values of the options that take one.
    local i subcommand=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --module | --device-dir | --scenario | --type | --interval | --limit | --listen | \
                --allow-origin | --token-file | --new-token) ((i++)) ;;
            read | uid | info | beep | watch | serve | replay | anonymise)
                subcommand=${words[i]}
                break
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options="--help --version --module --device-dir --scenario --replay-timing --yes --no"
        options+=" --json --trace"
        case $subcommand in
            read) options+=" --type" ;;
            watch) options+=" --interval --limit" ;;
            serve)
                options+=" --listen --allow-origin --token-file --per-user --keep-portraits"
                options+=" --new-token --show-token"
                ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    case $subcommand in
        "") COMPREPLY=($(compgen -W "read uid info beep watch serve replay anonymise" -- "$cur")) ;;
        replay | anonymise) _filedir ;;
    esac
} && complete -F _idr210 idr210
