# Extra libraries for single tests, by the test's short name (tst_<short>.cpp):
#   set(CORVANET_TEST_EXTRA_<short> <libraries...>)
# One line per test; keep the list sorted.
