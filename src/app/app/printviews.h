#pragma once

#include <QString>

#include <cstdio>

// `lynxet --print --view flows|hosts FILE`: reads a capture file through the
// engine, the worker and the host names into the Flows and Hosts tables, and
// writes one of them to out as views/viewprinter.h says. Needs no GUI
// application. Returns 0 when the file was read to its end; else 1, with why
// on err, as printConversations does, which also says how many frames found
// the Flows table full (rowLimit rows).
enum class PrintedView { Flows, Hosts };

int printView(PrintedView view, const QString &path, bool resolveNames, int rowLimit, FILE *out, FILE *err);
