# The test world that the tests talk to: brought up before CTest and taken down after,
# also after a failure. Sourced by scripts/test and scripts/run.
#   world_up BUILD_DIR   start our pcscd on BUILD_DIR's virtual reader configuration
#   world_down           stop it again
# Both are safe to call twice. Only one pcscd can run on a machine (it listens on one
# fixed socket), so world_up holds /tmp/vedoro-pcscd.lock from start to world_down;
# other checkouts on this machine wait for it.

VEDORO_PCSCD_LOCK=/tmp/vedoro-pcscd.lock
VEDORO_PCSCD_RUN=/run/pcscd
vedoro_world_lock_fd=""
vedoro_world_pcscd_pid=""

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

world_up() {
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
  # Our pcscd must not hold the lock itself: close the descriptor for it.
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
  world_down
  return 1
}

world_down() {
  if [ -n "$vedoro_world_pcscd_pid" ]; then
    if _vedoro_pid_alive "$vedoro_world_pcscd_pid"; then
      kill -TERM "$vedoro_world_pcscd_pid" 2>/dev/null || true
      local i
      for i in $(seq 50); do _vedoro_pid_alive "$vedoro_world_pcscd_pid" || break; sleep 0.1; done
      if _vedoro_pid_alive "$vedoro_world_pcscd_pid"; then
        kill -KILL "$vedoro_world_pcscd_pid" 2>/dev/null || true
      fi
    fi
    wait "$vedoro_world_pcscd_pid" 2>/dev/null || true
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
