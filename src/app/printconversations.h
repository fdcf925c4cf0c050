#pragma once

#include <QString>

#include <cstdio>

// `lynxet --print FILE`: reads a capture file through the engine, the worker,
// the host names and the conversation table, with no window, and writes the
// table to out as the clipboard carries it, in the window's default order
// (newest rows first). Returns 0 when the file was read to its end; else 1,
// with the library's text on err (the rows read before a fault are written all
// the same). Frames that found the table full (rowLimit rows) are counted on
// err. Needs a running QGuiApplication (the table draws its icons).
int printConversations(const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err);
