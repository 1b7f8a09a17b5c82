// Reading a report file back: Kanvex --show FILE prints its reports for a
// person to read, Kanvex --check FILE lists every place where the device
// would not take it.
#pragma once

// Prints the kind of the file, one block per report (number, the fields
// that are not blank, the text size against the limit, the text) and a
// summary. On a UTF-8 console the text is decoded, device codes shown as the
// characters they were made from; otherwise it goes out as Shift-JIS with the
// device codes as they are. A file that is not a report file gets the place
// where its layout breaks instead. Returns the exit status: 0, or 1 when the
// file cannot be read or is not a report file.
int showReportFile(const char* name);

// Prints the kind of the file, one line per problem (line, byte offset, what
// is wrong) and a line with the numbers of errors and warnings. Returns 0
// when there is no error (warnings allowed), 1 otherwise.
int checkReportFile(const char* name);
