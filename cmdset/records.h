#pragma once
// Intel HEX records as bytes: ":" count address type data checksum, each
// byte two hex digits, the line end after it.

#include <vector>

#include "framework/types.h"

// The record's bytes after the colon, without the line end; empty when the
// text is no well-formed record.
std::vector<int> RecordBytes(const CString& line);

// Whether a record has hex digits throughout, as many data bytes as its count
// says, and bytes summing to 0.
bool RecordChecksumOk(const CString& line);
