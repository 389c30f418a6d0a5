#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the whole
# test suite (GoogleTest under CTest) inside a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Same optimisation as the default build, without debug information, which
# costs much of the compile time of the tensor code on small machines; Q_ASSERT
# stays live, so a broken invariant fails the test that reaches it.
"$root/scripts/build.sh" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQUILLO_BUILD_TESTS=ON -DQUILLO_ASSERTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
# Lint every QML view against the registered C++ types (a warning fails).
cmake --build "$root/build" --target all_qmllint
cd "$root/build"
# -noreset: without it the server resets each time its last client leaves, and
# a test that connects in that moment gets "could not connect to display".
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600
