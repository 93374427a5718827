# The checks' helpers of the test scripts (sourced, not run): a failure that ends the script, and
# floating-point arithmetic and comparisons.
fail() {
  echo "FAIL: $*"
  exit 1
}
calc() { python3 -c "import sys; print($1)"; }
check() { [ "$(calc "$1")" = "True" ] || fail "$2"; }
