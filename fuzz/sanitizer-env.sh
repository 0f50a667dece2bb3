# Sourced by run.sh and fuzz/run_fuzz.sh: how the sanitized programs run.
# Any finding stops the program with a stack trace; LeakSanitizer watches
# the project's code, and only the third-party leaks named in
# fuzz/lsan.supp are let pass. allocator_may_return_null lets the tests of
# out-of-memory handling see their allocation fail instead of ASan
# reporting it.
_fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$_fuzz_dir/lsan.supp:print_suppressions=0
unset _fuzz_dir
