# Sanitizer settings for single tests of a sanitized build (CORVANET_SANITIZERS),
# by the test's short name (tst_<short>.cpp), appended to ASAN_OPTIONS:
#   set(CORVANET_TEST_ASAN_OPTIONS_<short> <option>=<value>[:...])
# Only for code that is not ours, each with the reason.

# Qt WebEngine's Chromium deletes some of its own objects through a pointer
# to a type of another size (AddressSanitizer: new-delete-type-mismatch in
# QtWebEngineCore::WebContentsAdapter::~WebContentsAdapter, all frames inside
# libQt6WebEngineCore). That check cannot be suppressed by location, only
# switched off, so it is off for the one test that loads the engine.
set(CORVANET_TEST_ASAN_OPTIONS_qrwebengine new_delete_type_mismatch=0)
