// Why a file the library is about to read cannot serve, in a few words for its log lines.
#pragma once

#include "Text.h"

// "missing" (nothing at the path), "not a regular file" (a folder, FIFO, socket or device: opening
// a FIFO would wait for a writer, so such a path is never handed to a decoder), "empty", "cannot be read" (no status: no permission, for one); an empty
// text for a regular file with content, which may still fail to decode. Links are followed.
WString FileProblem(WStringView path);
