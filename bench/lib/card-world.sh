# What the card benchmarks share, sourced by them: builds the targets they name, brings up
# the test world (scripts/lib/world.sh) with the demo card of scripts/run in the first
# reader, sets the environment the test host and the simulated module need, and takes it
# all down when the script ends.
#   bench_card_world BUILD_DIR TARGET...
# Sets bench_work (a scratch directory), bench_module (the module's path) and bench_url
# (a page of the first allowed domain).

# shellcheck source=../../scripts/lib/world.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/world.sh"

bench_work=""
_bench_demo_card_pid=""

_bench_stop() {
  if [ -n "$_bench_demo_card_pid" ]; then
    kill -TERM "$_bench_demo_card_pid" 2>/dev/null || true
    wait "$_bench_demo_card_pid" 2>/dev/null || true
    _bench_demo_card_pid=""
  fi
  world_down
  [ -n "$bench_work" ] && rm -rf "$bench_work"
}

bench_card_world() {
  local build=$1 root
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  "$root/scripts/setup"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target nphost simcard vcard demo-card \
    vedoro-test-servers "$@" >/dev/null

  bench_work=$(mktemp -d)
  trap _bench_stop EXIT
  trap 'exit 130' INT TERM
  world_up "$build"
  "$build/fixtures/demo-card" --card-file "$bench_work/card" >"$bench_work/demo-card.log" 2>&1 &
  _bench_demo_card_pid=$!
  local _
  for _ in $(seq 600); do
    grep -qx ready "$bench_work/demo-card.log" && break
    kill -0 "$_bench_demo_card_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -qx ready "$bench_work/demo-card.log"; then
    cat "$bench_work/demo-card.log" >&2
    return 1
  fi

  export LD_LIBRARY_PATH=$build/fixtures${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  export SIMCARD_FILE=$bench_work/card
  export VEDORO_CARD_TYPES=$bench_work/card-types
  export LC_ALL=C.UTF-8
  bench_module=$build/fixtures/$(sed -n 's/^VEDORO_PKCS11_MODULE:[A-Z]*=//p' "$build/CMakeCache.txt")
  bench_url="https://$(sed -n 's/^VEDORO_ALLOWED_DOMAINS:[A-Z]*=//p' "$build/CMakeCache.txt" | cut -d';' -f1)/cards.html"
}
