# SPDX-License-Identifier: MIT
# bash completion of velorin-matte's options and of the files and folders they take.
_velorin_matte() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local options='--help --version --verbose --library --dataset --out --csv --cutout --cutouts
        --composites --params --trimap-from-mask --band --split --threads --jobs'
    case $prev in
        --dataset | --out | --cutouts | --composites)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --library)
            mapfile -t COMPREPLY < <(compgen -f -X '!*.so*' -- "$cur"; compgen -d -- "$cur")
            return ;;
        --csv | --cutout | --trimap-from-mask)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --params | --band | --split | --threads | --jobs)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _velorin_matte velorin-matte
