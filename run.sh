#!/usr/bin/env bash
# The project's two entry points on a fresh machine:
#   ./run.sh serve   install what is needed, build, and start the service
#   ./run.sh test    install what is needed, build with sanitizers, run every test
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

case "${1:-}" in
  serve)
    ./tools/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j "$jobs"
    # The service runs in a working directory holding conf/app.conf, logs/
    # and the disk scripts.
    workdir=${SKARVEL_WORKDIR:-run}
    mkdir -p "$workdir/conf" "$workdir/logs"
    [ -f "$workdir/conf/app.conf" ] || cp conf/app.conf "$workdir/conf/app.conf"
    [ -d scripts ] && cp -r scripts "$workdir/"
    cd "$workdir"
    exec "$OLDPWD/build/release/skarvel"
    ;;
  test)
    ./tools/install-deps.sh
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DSKARVEL_TESTS=ON -DSKARVEL_SANITIZE=ON -DSKARVEL_WERROR=ON >/dev/null
    cmake --build build/test -j "$jobs"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: $0 serve|test" >&2
    exit 2
    ;;
esac
