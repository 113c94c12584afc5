# The test world that the tests talk to: brought up before CTest and taken down after,
# also after a failure. Sourced by scripts/test and scripts/run.
#   world_up BUILD_DIR   start our pcscd on BUILD_DIR's virtual reader configuration, then
#                        BUILD_DIR's CMS and RA test servers, and export for the tests:
#                          VEDORO_TEST_HTTP_PORT, VEDORO_TEST_HTTPS_PORT,
#                          VEDORO_TEST_HTTPS_UNTRUSTED_PORT, VEDORO_TEST_HTTPS_WRONGHOST_PORT,
#                          VEDORO_HTTP_CA_FILE, VEDORO_TEST_SERVERS_DIR
#   world_down           stop them again
# Both are safe to call twice. Only one pcscd can run on a machine (it listens on one
# fixed socket), so world_up holds /tmp/vedoro-pcscd.lock from start to world_down;
# other checkouts on this machine wait for it. The servers take free loopback ports and
# keep their state in BUILD_DIR, so two builds never clash. Both programs end with the
# shell that started them, also when it is killed.

VEDORO_PCSCD_LOCK=/tmp/vedoro-pcscd.lock
VEDORO_PCSCD_RUN=/run/pcscd
vedoro_world_lock_fd=""
vedoro_world_pcscd_pid=""
vedoro_world_servers_pid=""
vedoro_world_server_variables=(VEDORO_TEST_HTTP_PORT VEDORO_TEST_HTTPS_PORT
  VEDORO_TEST_HTTPS_UNTRUSTED_PORT VEDORO_TEST_HTTPS_WRONGHOST_PORT
  VEDORO_HTTP_CA_FILE VEDORO_TEST_SERVERS_DIR)

_vedoro_pid_alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null
}

# A pid file can outlive its pcscd, and its number be reused by another program.
_vedoro_is_pcscd() {
  _vedoro_pid_alive "$1" && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = pcscd ]
}

# A system pcscd, or the socket and pid files a crashed or killed one left behind,
# would keep ours from starting.
_vedoro_clear_pcscd() {
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    systemctl stop pcscd.socket pcscd.service >/dev/null 2>&1 || true
  fi
  local pidfile=$VEDORO_PCSCD_RUN/pcscd.pid pid=""
  [ -f "$pidfile" ] && pid=$(tr -dc 0-9 <"$pidfile")
  if _vedoro_is_pcscd "$pid"; then
    echo "world: stopping the running pcscd ($pid)" >&2
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do _vedoro_pid_alive "$pid" || break; sleep 0.1; done
  fi
  if ! _vedoro_is_pcscd "$pid"; then
    rm -f "$pidfile" "$VEDORO_PCSCD_RUN/pcscd.comm"
  fi
}

# Stops the process, at last by force, and reaps it.
_vedoro_stop() {
  local pid=$1 i
  if _vedoro_pid_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 100); do _vedoro_pid_alive "$pid" || break; sleep 0.1; done
    if _vedoro_pid_alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

_vedoro_pcscd_up() {
  local build_dir=$1
  if _vedoro_pid_alive "$vedoro_world_pcscd_pid"; then return 0; fi
  local config=$build_dir/fixtures/vcard-reader.conf
  if [ ! -f "$config" ]; then
    echo "world: no reader configuration at $config (build first)" >&2
    return 1
  fi
  config=$(cd "$(dirname "$config")" && pwd)/vcard-reader.conf

  if [ -z "$vedoro_world_lock_fd" ]; then
    exec {vedoro_world_lock_fd}>"$VEDORO_PCSCD_LOCK"
    echo "world: waiting for $VEDORO_PCSCD_LOCK" >&2
    flock "$vedoro_world_lock_fd"
  fi
  _vedoro_clear_pcscd

  local log=$build_dir/pcscd.log
  : >"$log"
  # Our pcscd must not hold the lock itself: close the descriptor for it. The parent-death
  # signal stops it when this shell dies without its world_down.
  setpriv --pdeathsig TERM -- \
    pcscd --foreground --info ${VEDORO_PCSCD_DEBUG:+--debug} --config "$config" >"$log" 2>&1 {vedoro_world_lock_fd}>&- &
  vedoro_world_pcscd_pid=$!
  local i
  for i in $(seq 100); do
    if grep -q "daemon ready" "$log"; then
      echo "world: pcscd $vedoro_world_pcscd_pid ready on $config" >&2
      return 0
    fi
    _vedoro_pid_alive "$vedoro_world_pcscd_pid" || break
    sleep 0.1
  done
  echo "world: pcscd did not get ready; its log:" >&2
  cat "$log" >&2
  return 1
}

# The CMS and RA servers (tests/fixtures/servers). They write their ports file once every
# listener is bound.
_vedoro_servers_up() {
  local build_dir=$1
  if _vedoro_pid_alive "$vedoro_world_servers_pid"; then return 0; fi
  local program=$build_dir/fixtures/vedoro-test-servers
  if [ ! -x "$program" ]; then
    echo "world: no test servers at $program (build first)" >&2
    return 1
  fi
  local dir log
  dir=$(cd "$build_dir" && pwd)/test-servers
  log=$dir.log
  rm -rf "$dir"
  mkdir -p "$dir"
  "$program" --dir "$dir" >"$log" 2>&1 {vedoro_world_lock_fd}>&- &
  vedoro_world_servers_pid=$!
  local i
  for i in $(seq 300); do
    [ -f "$dir/ports" ] && break
    _vedoro_pid_alive "$vedoro_world_servers_pid" || break
    sleep 0.1
  done
  if [ ! -f "$dir/ports" ]; then
    echo "world: the test servers did not get ready; their log:" >&2
    cat "$log" >&2
    return 1
  fi
  local name port
  unset "${vedoro_world_server_variables[@]}"
  while IFS='=' read -r name port; do
    case $name in
      http) export VEDORO_TEST_HTTP_PORT=$port ;;
      https) export VEDORO_TEST_HTTPS_PORT=$port ;;
      https-untrusted) export VEDORO_TEST_HTTPS_UNTRUSTED_PORT=$port ;;
      https-wronghost) export VEDORO_TEST_HTTPS_WRONGHOST_PORT=$port ;;
    esac
  done <"$dir/ports"
  if [ -z "${VEDORO_TEST_HTTP_PORT:-}" ] || [ -z "${VEDORO_TEST_HTTPS_PORT:-}" ] ||
     [ -z "${VEDORO_TEST_HTTPS_UNTRUSTED_PORT:-}" ] || [ -z "${VEDORO_TEST_HTTPS_WRONGHOST_PORT:-}" ]; then
    echo "world: the test servers' ports file lacks a listener:" >&2
    cat "$dir/ports" >&2
    return 1
  fi
  export VEDORO_HTTP_CA_FILE=$dir/ca.pem
  export VEDORO_TEST_SERVERS_DIR=$dir
  echo "world: test servers $vedoro_world_servers_pid ready in $dir" \
    "(http $VEDORO_TEST_HTTP_PORT, https $VEDORO_TEST_HTTPS_PORT," \
    "untrusted $VEDORO_TEST_HTTPS_UNTRUSTED_PORT, wrong host $VEDORO_TEST_HTTPS_WRONGHOST_PORT)" >&2
}

world_up() {
  local build_dir=$1
  if _vedoro_pcscd_up "$build_dir" && _vedoro_servers_up "$build_dir"; then return 0; fi
  world_down
  return 1
}

world_down() {
  if [ -n "$vedoro_world_servers_pid" ]; then
    _vedoro_stop "$vedoro_world_servers_pid"
    vedoro_world_servers_pid=""
  fi
  unset "${vedoro_world_server_variables[@]}"
  if [ -n "$vedoro_world_pcscd_pid" ]; then
    _vedoro_stop "$vedoro_world_pcscd_pid"
    # A killed pcscd leaves its files behind.
    rm -f "$VEDORO_PCSCD_RUN/pcscd.pid" "$VEDORO_PCSCD_RUN/pcscd.comm"
    vedoro_world_pcscd_pid=""
  fi
  if [ -n "$vedoro_world_lock_fd" ]; then
    exec {vedoro_world_lock_fd}>&-
    vedoro_world_lock_fd=""
  fi
  return 0
}
