# bash completion for the KIRVEL programs' host options. The options and their value names are read
# from the program's own --help, so that completion knows what that program takes.
_kirvel() {
  local cur prev words cword
  _init_completion || return
  local i
  for ((i = 1; i < cword; i++)); do
    # After a lone -- or the first DOS parameter, everything is the DOS command line: files.
    if [[ ${words[i]} == -- ]]; then
      _filedir
      return
    fi
  done
  case $prev in
    --card)
      COMPREPLY=($(compgen -W 'none sb1 sb2 sbpro sb16' -- "$cur"))
      return ;;
    --audio)
      COMPREPLY=($(compgen -W 'auto sdl none' -- "$cur"))
      return ;;
    --video)
      COMPREPLY=($(compgen -W 'auto sdl text none' -- "$cur"))
      return ;;
    --mirror)
      COMPREPLY=($(compgen -W 'auto utf8 raw none' -- "$cur"))
      return ;;
    --cpu)
      COMPREPLY=($(compgen -W '286 386' -- "$cur"))
      return ;;
    --analog)
      COMPREPLY=($(compgen -W 'on off' -- "$cur"))
      return ;;
    --wav | --screenshot | --trace-ports)
      _filedir
      return ;;
    --ems | --conv | --keys | --seconds | --load-segment | --env | --exec-kb)
      return ;;
  esac
  if [[ $cur == --* ]]; then
    local options
    options=$("$1" --help 2>/dev/null | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p')
    COMPREPLY=($(compgen -W "$options --" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _kirvel veldra morella kirvel3 kirvel4 kirvel5 kirvel6 kirvel7 kirvel8 kirvel10 kirvel11 \
  kirvel12 dmacopy kestrin probax
