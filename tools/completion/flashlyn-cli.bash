# bash completion for flashlyn-cli.    source tools/completion/flashlyn-cli.bash
#
# The options come from the program's own --help, read at each completion, so
# new options complete as soon as the program has them. After an option that
# takes a value:
#   --set, --check    the command sets of the directory: their file names, and
#                     their display names where only one file has that name;
#                     the directory is the --dir given earlier on the line,
#                     else $FLASHLYN_DIR, else the current one
#   --dir             directories
#   --port, --scan-port
#                     the display's fixed path, /dev/serial/by-id names and
#                     serial ttys (virtual consoles left out), else any file
#   other values      files when the help calls the value FILE, PATH or LOG, a
#                     directory when DIR, nothing otherwise (a number, a name)
# The command sets are found by their names, as the program finds them (the
# name, upper-cased, ends in .C1F); the files are not read.

_flashlyn_cli_dev=/dev

# Reads the options from `$1 [COMMAND] --help` (the records command has its own), every line that begins with two blanks
# and a dash: _flashlyn_cli_opts (the names), _flashlyn_cli_name[name]=the
# long name of the same option, _flashlyn_cli_value[name]=its placeholder
# for an option that takes a value ("  -d, --dir DIR  ..." or "--dir=DIR").
_flashlyn_cli_read_help() {
    local program text term token canonical placeholder name
    local -a names tokens
    program=$(_flashlyn_cli_unquote "$1")
    while IFS= read -r text; do
        [[ $text == "  -"* ]] || continue
        # The term ends at the first run of two blanks.
        term=${text#  }
        term=${term%%  *}
        names=() canonical="" placeholder=""
        read -ra tokens <<<"${term//,/ }"
        for token in "${tokens[@]}"; do
            if [[ $token == -* ]]; then
                # "--opt=VALUE" takes a value; "--opt[=VALUE]" may go without.
                [[ $token == *=* && $token != *"[="* ]] && placeholder=${token#*=}
                token=${token%%[[=]*}
                names+=("$token")
                [[ -z $canonical && $token == --* ]] && canonical=$token
            elif [[ ${#names[@]} -gt 0 && $token != "|" ]]; then
                placeholder=$token
            fi
        done
        ((${#names[@]})) || continue
        canonical=${canonical:-${names[0]}}
        for name in "${names[@]}"; do
            _flashlyn_cli_opts+=("$name")
            _flashlyn_cli_name[$name]=$canonical
            [[ -n $placeholder ]] && _flashlyn_cli_value[$name]=$placeholder
        done
    done < <("$program" "${@:2}" --help 2>/dev/null)
}

# A word as typed, without its quotes and backslashes; a leading ~ is $HOME.
_flashlyn_cli_unquote() {
    local word=$1 out="" c quote="" i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ -n $quote ]]; then
            if [[ $c == "$quote" ]]; then quote=""; else out+=$c; fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == "\\" ]]; then
            ((i++))
            out+=${word:i:1}
        else
            out+=$c
        fi
    done
    # shellcheck disable=SC2088 # the word as typed: its tilde is a character
    [[ $out == "~" ]] && out=$HOME
    # shellcheck disable=SC2088
    [[ $out == "~/"* ]] && out=$HOME/${out#"~/"}
    printf '%s' "$out"
}

# The command sets of directory $1 whose names begin with $2 in any case:
# file names, and display names that stand for one file only.
_flashlyn_cli_sets() {
    # The program's case rule is ASCII's; a pattern that matches nothing is
    # left as it is, whatever the user's shell options say.
    local LC_ALL=C
    local dir=${1:-.} start=${2,,} path name display restore
    local -A count=()
    local -a files=() displays=()
    restore=$(shopt -p failglob nullglob)
    shopt -u failglob nullglob
    for path in "$dir"/*; do
        name=${path##*/}
        [[ -f $path && ${name^^} == *.C1F ]] || continue
        files+=("$name")
        display=${name^^}
        display=${display%%_*}
        displays+=("$display")
        count[$display]=$((${count[$display]:-0} + 1))
    done
    eval "$restore"
    for name in "${files[@]}"; do
        [[ ${name,,} == "$start"* ]] && printf '%s\n' "$name"
    done
    for display in "${displays[@]}"; do
        [[ ${count[$display]} == 1 && $display != *.C1F && ${display,,} == "$start"* ]] &&
            printf '%s\n' "$display"
    done
    return 0
}

# Serial ports worth offering after --port.
_flashlyn_cli_ports() {
    local dev=$_flashlyn_cli_dev path restore
    restore=$(shopt -p failglob nullglob)
    shopt -u failglob nullglob
    for path in "$dev"/vkpdx* "$dev"/serial/by-id/* "$dev"/tty*; do
        [[ -e $path ]] || continue
        case ${path#"$dev"/} in
            tty | tty[0-9]*) continue ;;  # the process's terminal, virtual consoles
        esac
        printf '%s\n' "$path"
    done
    eval "$restore"
}

_flashlyn_cli() {
    local -a words=() _flashlyn_cli_opts=()
    local -A _flashlyn_cli_value=() _flashlyn_cli_name=()
    local i cword=0 cur word option="" expecting="" ended=0 dir="" candidate prefix=""
    COMPREPLY=()

    # bash splits "--dir=x" into "--dir" "=" "x": join them again.
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        if [[ ${COMP_WORDS[i]} == "=" && ${#words[@]} -gt 0 && ${words[-1]} == --* &&
              ${words[-1]} != *=* ]]; then
            words[-1]+="="
            ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
            if ((i + 1 < ${#COMP_WORDS[@]} && i + 1 <= COMP_CWORD)); then
                ((i++))
                words[-1]+=${COMP_WORDS[i]}
                ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
            fi
            continue
        fi
        words+=("${COMP_WORDS[i]}")
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]}

    # "records" as the first word is a command with options of its own.
    local first=1
    if ((cword > 1)) && [[ ${words[1]} == records ]]; then
        first=2
        _flashlyn_cli_read_help "${words[0]}" records
    else
        _flashlyn_cli_read_help "${words[0]}"
    fi

    # The words before this one: the --dir they give, whether "--" ended the
    # options, and whether this word is the value of the one before.
    for ((i = first; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $expecting ]]; then
            [[ ${_flashlyn_cli_name[$expecting]} == --dir ]] && dir=$(_flashlyn_cli_unquote "$word")
            expecting=""
            continue
        fi
        [[ $word == -- ]] && { ended=1; break; }
        if [[ $word == --*=* ]]; then
            [[ ${_flashlyn_cli_name[${word%%=*}]:-} == --dir ]] &&
                dir=$(_flashlyn_cli_unquote "${word#*=}")
        elif [[ -n ${_flashlyn_cli_value[$word]+set} ]]; then
            expecting=$word
        fi
    done
    [[ -z $dir ]] && dir=${FLASHLYN_DIR:-}
    ((ended)) && return 0

    if [[ -n $expecting ]]; then
        option=$expecting
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
        # Where "=" does not split words, the whole word is replaced.
        [[ $COMP_WORDBREAKS != *=* ]] && prefix="$option="
    fi

    if [[ -n $option ]]; then
        local placeholder=${_flashlyn_cli_value[$option]:-}
        case ${_flashlyn_cli_name[$option]:-$option} in
            --set | --check)
                while IFS= read -r candidate; do
                    printf -v candidate '%q' "$candidate"
                    COMPREPLY+=("$prefix$candidate")
                done < <(_flashlyn_cli_sets "$dir" "$cur")
                ;;
            --dir)
                compopt -o filenames 2>/dev/null
                while IFS= read -r candidate; do COMPREPLY+=("$prefix$candidate"); done \
                    < <(compgen -d -- "$cur")
                ;;
            --port | --scan-port)
                compopt -o filenames 2>/dev/null
                while IFS= read -r candidate; do
                    [[ $candidate == "$cur"* ]] && COMPREPLY+=("$prefix$candidate")
                done < <(_flashlyn_cli_ports)
                if ((${#COMPREPLY[@]} == 0)); then
                    while IFS= read -r candidate; do COMPREPLY+=("$prefix$candidate"); done \
                        < <(compgen -f -- "$cur")
                fi
                ;;
            *)
                case $placeholder in
                    *FILE | *PATH | LOG)
                        compopt -o filenames 2>/dev/null
                        while IFS= read -r candidate; do COMPREPLY+=("$prefix$candidate"); done \
                            < <(compgen -f -- "$cur")
                        ;;
                    *DIR)
                        compopt -o filenames 2>/dev/null
                        while IFS= read -r candidate; do COMPREPLY+=("$prefix$candidate"); done \
                            < <(compgen -d -- "$cur")
                        ;;
                esac
                ;;
        esac
        return 0
    fi

    # The program takes no operands but its first, the records command:
    # options, also on an empty word.
    ((cword == 1)) && [[ records == "$cur"* && -n $cur ]] && COMPREPLY+=(records)
    for candidate in "${_flashlyn_cli_opts[@]}"; do
        [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done
    return 0
}

complete -F _flashlyn_cli flashlyn-cli flashlyn-cli.exe
