# The arithmetic of the benchmarks that pair runs, sourced by them. Each file holds one
# number a line: a run's wall time in microseconds.

# The median of the numbers in the file.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The ratio of each pair of runs made one after the other (line i of the first file over line
# i of the second), sorted, into the third file: a drift of the machine's speed during the
# benchmark moves both sides of a pair alike.
pair_ratios() { paste "$1" "$2" | awk '{ printf "%.6f\n", $1 / $2 }' | sort -n >"$3"; }

# Microseconds as milliseconds with one decimal.
ms() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1000 }'; }
