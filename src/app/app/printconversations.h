#pragma once

#include <QString>

#include <cstdio>

// `lynxet --print FILE`: reads a capture file through the engine, the worker,
// the host names and the conversation table, with no window, and writes the
// table to out as the clipboard carries it, in the window's default order
// (newest rows first). Returns 0 when the file was read to its end; else 1,
// with why on err, naming the file. A file that cannot be opened writes
// nothing to out; one that fails part-way writes the rows read before the
// fault. Frames that found the table full (rowLimit rows) are counted on err.
// Needs no GUI application and no display: the rows are ordered as the
// window's default sort orders them, without a view or its proxy.
int printConversations(const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err);
