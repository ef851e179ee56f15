#!/usr/bin/env bash
# Checks the include rule of the core: a file in a layer includes only its
# own layer and the layers below it, and of the system headers only
# <stdint.h>, <stddef.h> and <stdarg.h>. Prints one line per breach.
# usage: check-layers.sh ROOT LAYER... (bottom layer first)
set -uo pipefail
root=$1
shift
declare -A rank
n=0
for layer in "$@"; do
  rank[$layer]=$n
  n=$((n + 1))
done

breaches=0
while IFS= read -r file; do
  rel=${file#"$root"/}
  own=${rel%%/*}
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"/]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      if [[ -z ${rank[$target]+set} ]]; then
        echo "$rel:$line: includes $target/, which is not a core layer"
        breaches=$((breaches + 1))
      elif ((rank[$target] > rank[$own])); then
        echo "$rel:$line: $own includes $target/, a layer above it"
        breaches=$((breaches + 1))
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      case ${BASH_REMATCH[1]} in
        stdint.h | stddef.h | stdarg.h) ;;
        *)
          echo "$rel:$line: includes <${BASH_REMATCH[1]}>, which the core does not use"
          breaches=$((breaches + 1))
          ;;
      esac
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include ]]; then
      echo "$rel:$line: include without a layer folder: $text"
      breaches=$((breaches + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(for layer in "$@"; do
  [ -d "$root/$layer" ] && find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \)
done | sort)

if [ "$breaches" -ne 0 ]; then
  echo "$breaches include(s) break the layering"
  exit 1
fi
echo "layering holds: $*"
