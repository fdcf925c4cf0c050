#pragma once

#include "views/addresslabels.h"
#include "views/viewtables.h"

#include <cstdio>

// The Flows or Hosts table as --print writes it: a header line, then one
// line per row in the order the rows first appeared, fields separated by
// tabs as they stand, times of day in local time. Every column but Rate,
// which counts against the clock and means nothing once a file is read.
void printFlows(const ViewTables& tables, const AddressLabels& labels, FILE* out);
void printHosts(const ViewTables& tables, const AddressLabels& labels, FILE* out);
