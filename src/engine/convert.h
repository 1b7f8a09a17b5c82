// The conversion engine: reads the log line by line and writes the report
// file's header and one record per report.
#pragma once

#include <string_view>

#include "engine/run_options.h"
#include "streams/stream.h"

// Converts the log. logStream is open for reading, reportStream for writing;
// cutStream and splitStream are open for reading or -1 when not asked for.
// fileNameField (the /f value in double quotes, or empty), title (empty: no
// title) and classCode (two bytes, memo mode only) are at most 255 bytes.
// Returns the number of records written. Stops early, without the last
// record, once a read or write of any stream has failed (streamFailed tells).
// Escape on the keyboard ends the process (see checkEscapeKey).
int convertLog(const RunOptions& options, StreamHandle logStream, StreamHandle reportStream,
               StreamHandle cutStream, StreamHandle splitStream,
               std::string_view fileNameField, std::string_view title,
               std::string_view classCode);

// Reads waiting keystrokes and discards them; on Escape prints the abort
// message, closes every stream and ends the process with status 1.
void checkEscapeKey();
