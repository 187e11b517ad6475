# Extra libraries for single tests, by the test's short name (tst_<short>.cpp):
#   set(CORVANET_TEST_EXTRA_<short> <libraries...>)
# One line per test; keep the list sorted.
set(CORVANET_TEST_EXTRA_changepwdscreen corvanet_screen_quick)
set(CORVANET_TEST_EXTRA_startup corvanet_app)

# Libraries a test loads at run time and needs built first (never linked):
#   set(CORVANET_TEST_DEPS_<short> <targets...>)
if(TARGET corvanet_devcore)
  set(CORVANET_TEST_DEPS_devcore corvanet_devcore)
  set(CORVANET_TEST_DEPS_devcoreclient corvanet_devcore)
endif()
set(CORVANET_TEST_DEPS_vpnhandler corvanet_testcore_full corvanet_testcore_noclose)
set(CORVANET_TEST_DEPS_connectcontrol corvanet_testcore_full)
if(TARGET corvanet_qrweb)
  set(CORVANET_TEST_DEPS_qrwebengine corvanet_qrweb)
endif()
