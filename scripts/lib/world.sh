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
# other checkouts on this machine wait for it. The lock is taken through a read-only
# descriptor, so any user can take it whoever made the file. pcscd runs as root (its run
# directory is root's), through sudo for an ordinary user; a pcscd of the system that was
# running is stopped first and started again by world_down. Its virtual readers take cards
# on loopback only (BUILD_DIR/fixtures/vpcd-loopback.so is preloaded into it); world_up
# fails when one listens on any other address. The servers take free loopback
# ports and keep their state in BUILD_DIR, so two builds never clash. Both programs end
# with the shell that started them, also when it is killed.

VEDORO_PCSCD_LOCK=/tmp/vedoro-pcscd.lock
VEDORO_PCSCD_RUN=/run/pcscd
vedoro_world_lock_fd=""
vedoro_world_pcscd_pid=""
vedoro_world_pcscd_fd=""
vedoro_world_servers_pid=""
vedoro_world_server_variables=(VEDORO_TEST_HTTP_PORT VEDORO_TEST_HTTPS_PORT
  VEDORO_TEST_HTTPS_UNTRUSTED_PORT VEDORO_TEST_HTTPS_WRONGHOST_PORT
  VEDORO_HTTP_CA_FILE VEDORO_TEST_SERVERS_DIR)
# The system's pcscd as world_up found it, for world_down to start it again.
vedoro_world_system_units=()
vedoro_world_system_pcscd=()

# Also true for a process of another user (a root pcscd seen by an ordinary user).
_vedoro_pid_alive() {
  [ -n "$1" ] && [ -e "/proc/$1" ]
}

# A pid file can outlive its pcscd, and its number be reused by another program.
_vedoro_is_pcscd() {
  _vedoro_pid_alive "$1" && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = pcscd ]
}

# Runs a command as root: directly when we are root, else through sudo.
_vedoro_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

_vedoro_has_systemd() {
  command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]
}

# A system pcscd, or the socket and pid files a crashed or killed one left behind,
# would keep ours from starting. What was running is noted for world_down.
_vedoro_clear_pcscd() {
  vedoro_world_system_units=()
  vedoro_world_system_pcscd=()
  if _vedoro_has_systemd; then
    local unit
    for unit in pcscd.socket pcscd.service; do
      if systemctl is-active --quiet "$unit"; then vedoro_world_system_units+=("$unit"); fi
    done
    if [ ${#vedoro_world_system_units[@]} -ne 0 ]; then
      echo "world: stopping the system's ${vedoro_world_system_units[*]}" >&2
      _vedoro_as_root systemctl stop pcscd.socket pcscd.service >/dev/null 2>&1 || true
    fi
  fi
  local pidfile=$VEDORO_PCSCD_RUN/pcscd.pid pid=""
  [ -r "$pidfile" ] && pid=$(tr -dc 0-9 <"$pidfile")
  if _vedoro_is_pcscd "$pid"; then
    # One that a test world left behind (it reads a virtual reader configuration) is not
    # the system's and is not started again.
    local -a command=()
    mapfile -d '' -t command <"/proc/$pid/cmdline" || true
    case " ${command[*]} " in
      *vcard-reader.conf*) ;;
      *) vedoro_world_system_pcscd=("${command[@]}") ;;
    esac
    echo "world: stopping the running pcscd ($pid)" >&2
    _vedoro_as_root kill -TERM "$pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do _vedoro_pid_alive "$pid" || break; sleep 0.1; done
  fi
  if ! _vedoro_is_pcscd "$pid" && { [ -e "$pidfile" ] || [ -e "$VEDORO_PCSCD_RUN/pcscd.comm" ]; }; then
    _vedoro_as_root rm -f "$pidfile" "$VEDORO_PCSCD_RUN/pcscd.comm"
  fi
}

# Starts again what _vedoro_clear_pcscd stopped.
_vedoro_restore_pcscd() {
  if [ ${#vedoro_world_system_units[@]} -ne 0 ]; then
    echo "world: starting the system's ${vedoro_world_system_units[*]} again" >&2
    _vedoro_as_root systemctl start "${vedoro_world_system_units[@]}" >/dev/null 2>&1 || true
  fi
  if [ ${#vedoro_world_system_pcscd[@]} -ne 0 ]; then
    echo "world: starting the system's pcscd again: ${vedoro_world_system_pcscd[*]}" >&2
    _vedoro_as_root setsid -f "${vedoro_world_system_pcscd[@]}" </dev/null >/dev/null 2>&1 || true
  fi
  vedoro_world_system_units=()
  vedoro_world_system_pcscd=()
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
  if [ -n "$vedoro_world_pcscd_fd" ]; then
    if _vedoro_pid_alive "$vedoro_world_pcscd_pid"; then return 0; fi
    exec {vedoro_world_pcscd_fd}>&-
    vedoro_world_pcscd_fd=""
  fi
  local config=$build_dir/fixtures/vcard-reader.conf
  if [ ! -f "$config" ]; then
    echo "world: no reader configuration at $config (build first)" >&2
    return 1
  fi
  config=$(cd "$(dirname "$config")" && pwd)/vcard-reader.conf
  local preload
  preload=$(dirname "$config")/vpcd-loopback.so
  if [ ! -f "$preload" ]; then
    echo "world: no $preload (build first)" >&2
    return 1
  fi

  if [ -z "$vedoro_world_lock_fd" ]; then
    # Made by whoever comes first, readable by all; flock needs no write access.
    if [ ! -e "$VEDORO_PCSCD_LOCK" ]; then
      (umask 022; : >>"$VEDORO_PCSCD_LOCK") 2>/dev/null || true
    fi
    exec {vedoro_world_lock_fd}<"$VEDORO_PCSCD_LOCK"
    echo "world: waiting for $VEDORO_PCSCD_LOCK" >&2
    flock "$vedoro_world_lock_fd"
  fi
  if [ "$(id -u)" -ne 0 ]; then
    # Asks for a password here, if sudo wants one, rather than in the background.
    sudo -v || return 1
  fi
  _vedoro_clear_pcscd

  local log
  log=$(cd "$build_dir" && pwd)/pcscd.log
  : >"$log"
  # pcscd runs as root under a small watcher that stops it when its input ends (world_down
  # closes the descriptor) or when this shell is gone (killed without its world_down, while
  # a child of it may still hold the descriptor). The watcher ends once pcscd is gone and
  # its files are removed; it must not hold the lock.
  exec {vedoro_world_pcscd_fd}> >(exec {vedoro_world_lock_fd}<&-
    _vedoro_as_root bash -c '
      owner=$1 log=$2 preload=$3; shift 3
      LD_PRELOAD=$preload pcscd --foreground "$@" >"$log" 2>&1 </dev/null &
      pid=$!
      while [ -e "/proc/$owner" ]; do
        read -r -t 1 _
        [ $? -gt 128 ] || break
      done
      kill -TERM "$pid" 2>/dev/null
      i=0
      while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
      kill -KILL "$pid" 2>/dev/null
      wait "$pid"
      rm -f "$0/pcscd.pid" "$0/pcscd.comm"' "$VEDORO_PCSCD_RUN" "$$" "$log" "$preload" \
      --info ${VEDORO_PCSCD_DEBUG:+--debug} --config "$config")
  vedoro_world_pcscd_pid=$!
  local i
  for i in $(seq 100); do
    if grep -q "daemon ready" "$log"; then
      _vedoro_readers_on_loopback "$config" || return 1
      echo "world: pcscd ready on $config" >&2
      return 0
    fi
    _vedoro_pid_alive "$vedoro_world_pcscd_pid" || break
    sleep 0.1
  done
  echo "world: pcscd did not get ready; its log:" >&2
  cat "$log" >&2
  return 1
}

# The virtual readers' ports: each DEVICENAME "/dev/null:PORT" of the reader configuration
# gives two readers, on PORT and on the next.
_vedoro_reader_ports() {
  local port
  sed -n 's/^[[:space:]]*DEVICENAME[[:space:]][^:]*:\([0-9][0-9]*\)[[:space:]]*$/\1/p' "$1" |
    while read -r port; do echo "$port" "$((port + 1))"; done
}

# True once every reader port listens, each on loopback alone (127.0.0.1, ::1); a listener
# on any other address fails at once. Reads the kernel's tables of TCP sockets.
_vedoro_readers_on_loopback() {
  local config=$1 port hex i slot address remote state
  local -A wanted=() seen=()
  for port in $(_vedoro_reader_ports "$config"); do wanted[$(printf '%04X' "$port")]=$port; done
  if [ ${#wanted[@]} -eq 0 ]; then
    echo "world: no reader ports in $config" >&2
    return 1
  fi
  for i in $(seq 50); do
    seen=()
    while read -r slot address remote state _; do
      [ "$state" = 0A ] || continue
      hex=${address##*:}
      [ -n "${wanted[$hex]:-}" ] || continue
      case ${address%:*} in
        # 127.0.0.1, ::1 and ::ffff:127.0.0.1 as the kernel prints them (little-endian)
        0100007F | 00000000000000000000000001000000 | 0000000000000000FFFF00000100007F)
          seen[$hex]=1 ;;
        *)
          echo "world: virtual reader port ${wanted[$hex]} listens beyond loopback" \
            "(${address%:*}); stopping" >&2
          return 1 ;;
      esac
    done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
    [ ${#seen[@]} -eq ${#wanted[@]} ] && return 0
    sleep 0.1
  done
  echo "world: the virtual readers do not all listen on loopback (ports ${wanted[*]})" >&2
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
  "$program" --dir "$dir" >"$log" 2>&1 {vedoro_world_lock_fd}<&- {vedoro_world_pcscd_fd}>&- &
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
  if [ -n "$vedoro_world_pcscd_fd" ]; then
    exec {vedoro_world_pcscd_fd}>&-
    vedoro_world_pcscd_fd=""
    # The watcher stops pcscd (by force after five seconds) and removes its files.
    local i
    for i in $(seq 100); do _vedoro_pid_alive "$vedoro_world_pcscd_pid" || break; sleep 0.1; done
    wait "$vedoro_world_pcscd_pid" 2>/dev/null || true
    vedoro_world_pcscd_pid=""
    _vedoro_restore_pcscd
  fi
  if [ -n "$vedoro_world_lock_fd" ]; then
    exec {vedoro_world_lock_fd}<&-
    vedoro_world_lock_fd=""
  fi
  return 0
}
