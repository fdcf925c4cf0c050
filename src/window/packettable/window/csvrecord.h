#pragma once

#include <QString>
#include <QStringList>

// One line of a CSV file as RFC 4180 writes it: fields joined by commas, a
// field holding a comma, a quote, CR or LF put in quotes with its own quotes
// doubled, and the line ended by CRLF.
QString csvRecord(const QStringList& fields);
