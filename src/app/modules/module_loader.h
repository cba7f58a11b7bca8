#pragma once

#include <QFunctionPointer>

namespace tt {

// The program's optional modules: parts built apart, each with the large
// libraries only it needs (the charts of the dashboard, the audio output of
// the focus timer), and loaded the first time one of their functions is
// asked for, so that a program that never shows them never maps those
// libraries. A module stays loaded once it is.
//
// They are looked for in "../lib/tacktrove" beside the program, as built and
// as installed, and then in the folder they were built into.

// The module's function `entryPoint` (an extern "C" function of the module
// "tacktrove-<module>"); nullptr, after a log line, when the module cannot
// be found or loaded or lacks it.
QFunctionPointer optionalModuleFunction(const char* module, const char* entryPoint);

} // namespace tt
