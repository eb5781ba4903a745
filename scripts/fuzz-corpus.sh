# Sourced by the fuzz scripts: the corpus that each fuzzer keeps in the repository
# (fuzz/corpus/NAME/), from which every run starts and into which it leaves what it found.

# keep_corpus FUZZER KEPT WORK [libFuzzer options...]: replaces KEPT by the smallest set of
# inputs of KEPT and WORK that covers all they cover (libFuzzer's merge), so that the kept
# corpus stays small and the next run, on any machine, starts where this one ended. The test
# suite replays KEPT.
keep_corpus() {
  local fuzzer="$1" kept="$2" work="$3"
  shift 3
  local fresh
  fresh="$(mktemp -d)"
  mkdir -p "$kept" "$work"
  if ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    "$fuzzer" -merge=1 "$@" "$fresh" "$kept" "$work" >"$fresh.log" 2>&1; then
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$fresh"/* "$kept"/ 2>/dev/null || true
    echo "fuzz: $kept holds $(find "$kept" -type f | wc -l) inputs," \
      "$(du -sk "$kept" | cut -f1) KiB" >&2
  else
    echo "fuzz: merging into $kept failed:" >&2
    tail -5 "$fresh.log" >&2
  fi
  rm -rf "$fresh" "$fresh.log"
}
