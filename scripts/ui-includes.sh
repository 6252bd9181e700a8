#!/usr/bin/env bash
# Lists every include between the rooms of ui/ and checks that they run one
# way: the shell on top, then the listening screen, which holds the
# recordings panel and the lists it hands stations to, then the settings, and
# the shared widgets at the bottom. A room may include a room below it, never
# one above; inside a room, no part includes the screen it belongs to.
# Prints the edges ("from -> to  file") and the faults; exits 1 on a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

# Rank of each room: a file may include only rooms of a lower rank (or its own).
declare -A rank=([shell]=5 [listen]=4 [records]=3 [lists]=2 [settings]=2 [widgets]=1)
# The screens of the rooms: their parts must not include them.
screens='ui/listen/ListenRadioViewController.h|ui/records/TabsView.h|ui/settings/SkinPickerViewController.h'
parts='ui/listen/(BackgroundView|ControlsToolbar|CustomAlert|PeoplesButton|RunningString|StationCarousel|StationWindow|TopListenBar)|ui/records/(RecordTab|Tab|TabButton)\.|ui/settings/SkinPreviewBox'

faults=0
declare -A edges=()
while IFS=: read -r file _ line; do
    # Shell expansions, not a sed and two cuts per line: forks are slow on a busy machine.
    target=${line#*#include \"}
    target=${target%%\"*}
    from=${file#*/}
    from=${from%%/*}
    to=${target#*/}
    to=${to%%/*}
    key="$from -> $to"
    edges[$key]=$(( ${edges[$key]:-0} + 1 ))
    if [[ $from != "$to" ]] && (( ${rank[$to]} >= ${rank[$from]} )); then
        echo "UPWARD  $key  $file includes $target"
        faults=$((faults + 1))
    fi
    if [[ $from == "$to" ]] && [[ $file =~ ^($parts) ]] && [[ $target =~ ^($screens)$ ]]; then
        echo "PART->SCREEN  $file includes $target"
        faults=$((faults + 1))
    fi
done < <(grep -rn '#include "ui/' ui --include='*.h' --include='*.cpp')

echo "Includes between the rooms of ui/ (count):"
for key in "${!edges[@]}"; do echo "  $key  ${edges[$key]}"; done | sort
if (( faults )); then
    echo "$faults include(s) run the wrong way"
    exit 1
fi
echo "No include runs upward, none from a part to its screen."
