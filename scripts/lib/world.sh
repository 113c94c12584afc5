# The test world that the tests talk to: brought up before CTest and taken down after,
# also after a failure. Sourced by scripts/test and scripts/run.
# world_up BUILD_DIR  /  world_down

world_up() {
  local build_dir=$1
  : "$build_dir"
}

world_down() {
  :
}
