// The paths a test program is built with (checkout, build folder, helper
// programs, shared data), by the name of the macro that stands for each
// (KAVRIN_SOURCE_DIR and the like). CMake's kavrin_test_paths() defines
// those macros as calls of this function and generates its body, so that
// no absolute path appears on the command line of any other source.
#pragma once

const char* kavrin_test_path(const char* name);
