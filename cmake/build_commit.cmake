# Writes the source that holds the abbreviated revision the program is built
# from: the first 7 characters of git's HEAD, or "unknown" outside a checkout.
# Run at every build; the file changes only when the revision does.
# Arguments: -DSOURCE_DIR=... -DOUTPUT=...
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE revision RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
  set(commit "unknown")
else()
  string(SUBSTRING "${revision}" 0 7 commit)
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "// Generated at build time: do not edit.
#include \"build_info.hpp\"

namespace holvex_desktop::build_info {
const std::string_view commit = \"${commit}\";
}
" @ONLY)
