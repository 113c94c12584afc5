# What the card benchmarks share, sourced by them: builds the targets they name, brings up
# the test world (scripts/lib/world.sh) with the cards of scripts/run in their readers (or,
# with --demo-only, the demo card alone in the first, which the card chooser then takes
# without asking), sets the environment the test host and the simulated module need, and
# takes it all down when the script ends.
#   bench_card_world [--demo-only] BUILD_DIR TARGET...
# Sets bench_work (a scratch directory, with the settings page site.js), bench_module (the
# module's path) and bench_url (a page of the first allowed domain).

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
  local demo_only=0
  if [ "$1" = --demo-only ]; then
    demo_only=1
    shift
  fi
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
  local cards=(--ra-cards "$VEDORO_TEST_SERVERS_DIR/cards")
  [ $demo_only = 1 ] && cards=(--demo-only)
  # The new card is registered with the test RA; the settings page is for the test CMS and
  # RA over HTTPS ("443" selects it).
  "$build/fixtures/demo-card" --card-file "$bench_work/card" "${cards[@]}" --site "$bench_work/site.js" \
    --cmsip "127.0.0.1:$VEDORO_TEST_HTTPS_PORT" --cmsport 443 >"$bench_work/demo-card.log" 2>&1 &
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
