#!/bin/sh
# Builds one shared library that holds AddressSanitizer (UBSan's handlers
# come with it) and libFuzzer without its main, to be preloaded into the
# interpreter. atheris finds the preloaded libFuzzer and uses it, so the
# coverage counters of the instrumented module reach the fuzzer. The wheel's
# own libFuzzer cannot see them: the counters register with whichever
# runtime is loaded first.
#
# usage: runtime.sh CLANGXX OUTPUT
set -eu
cxx=$1
out=$2
dir=$(dirname "$("$cxx" -print-file-name=libclang_rt.asan-x86_64.a)")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The preinit object only works in an executable; a shared runtime drops it.
cp "$dir/libclang_rt.asan-x86_64.a" "$tmp/asan.a"
ar d "$tmp/asan.a" asan_preinit.cpp.o
mkdir -p "$(dirname "$out")"
"$cxx" -shared -o "$out" \
  -Wl,--whole-archive "$tmp/asan.a" "$dir/libclang_rt.asan_cxx-x86_64.a" \
  "$dir/libclang_rt.fuzzer_no_main-x86_64.a" -Wl,--no-whole-archive \
  -lstdc++ -lpthread -ldl -lrt -lm
