// How the command line reports what the engine raised.
#pragma once

#include "platform/errors/Error.h"

namespace dbshift::cli {

// Writes the error's text to stderr (line breaks as the terminal wants them)
// and returns the exit status for it.
int ReportFailure(const ErrorInfo& e);

}  // namespace dbshift::cli
