/*
 * Joins fields into one CSV record ending in CRLF, quoting only the fields that hold a comma, a
 * quote, a CR or an LF.
 */
#include "window/csvrecord.h"

namespace {

QString csvField(const QString& field)
{
    const bool quoted = field.contains(u',') || field.contains(u'"') || field.contains(u'\r')
        || field.contains(u'\n');
    if (!quoted)
        return field;
    QString doubled = field;
    // Inner quotes are doubled, so a"b is written as "a""b".
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

} // namespace

QString csvRecord(const QStringList& fields)
{
    QStringList written;
    written.reserve(fields.size());
    for (const QString& field : fields)
        written << csvField(field);
    return written.join(u',') + QStringLiteral("\r\n");
}
